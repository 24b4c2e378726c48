// SPDX-License-Identifier: GPL-3.0-or-later
// The built veltrom-scan, run as a user would: output, errors and exit status.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/plot.h"
#include "scan_test_support.h"

namespace veltrom::scan {
namespace {

using test_support::FollowerAfter;
using test_support::Lines;
using test_support::RunResult;
using test_support::SquareAt;

// Starts the built program as a separate process and holds its standard output, standard error and
// exit status against values worked out by hand. Input files are made in the test's scratch folder
// first, then Run() passes the arguments on and returns what was captured, which Lines() or a JSON
// parser takes apart. The checks share one scheme of exit statuses: 0 for metered and passed, 1
// for something unreadable or unwritable, 2 for a bad command line, 3 for a broken limit. Expected
// figures rest on buffers of 600 frames at 48 kHz, so changing a file's length or level means
// working them out again.
constexpr double FullScaleSample = 32767.0;

class VeltromScanTest : public test_support::ScratchFolderTest {
 protected:
  // The captured streams land in the same folder as the audio files, as run.stdout and run.stderr.
  // A test that counts or lists the folder's contents has to reckon with both.
  RunResult Run(const std::vector<std::string>& arguments) const {
    return test_support::RunScan(arguments, folder_);
  }

  // One second at 48 kHz: a full-scale 1 kHz square on A, silence on B.
  std::string SquareOnA(const std::string& name) const {
    // The 48000 frames make exactly 80 buffers of 600, with no short one at the end. Silence on B
    // lets a test see at once if the channels are mixed or swapped.
    return WritePcm16(name, 48000, 2, 48000, [](long frame) {
      return std::vector<double>{SquareAt(frame, FullScaleSample), 0.0};
    });
  }
};

TEST_F(VeltromScanTest, SummaryOfAFullScaleSquare) {
  struct Case {
    std::vector<std::string> options;
    std::string needleA;
  };
  // Worked out in the scan_file tests: position 130 at cal 0, 234 at cal -12.
  // 234 lies 30 of the 33 positions from mark 6 to mark 7: 6.91, and
  // (6.91 - 4) x 4 dB = +11.6 dB.
  const Case cases[] = {
      {{}, "highest A: position 130, reading 4.00, 0.0 dB re calibration"},
      {{"--cal", "-12"}, "highest A: position 234, reading 6.91, +11.6 dB re calibration"},
  };
  const std::string path = SquareOnA("square.wav");
  // Both runs read the same file, so a difference between them can only come from --cal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needleA);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(path);
    const RunResult run = Run(arguments);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // 32767 of 32768 is 0.0003 dB below full scale.
    EXPECT_EQ(run.out, "file: " + path + "\n" +
                           "duration: 1.000 s\n"
                           "buffers: 80\n"
                           "sample peak: A -0.0 dBFS, B -inf dBFS\n" +
                           c.needleA + "\n" +
                           "highest B: position 1, reading below 1, below -12 dB re calibration\n"
                           "overloaded buffers: 80\n"
                           "first overload: 0.0000 s\n");
  }
}

TEST_F(VeltromScanTest, CsvOfMonoFileWithShortLastBuffer) {
  // 1210 frames: two whole buffers and ten frames, fed to A and B alike.
  const std::string path = WritePcm16("mono.wav", 48000, 1, 1210, [](long frame) {
    return std::vector<double>{SquareAt(frame, FullScaleSample)};
  });
  // One channel drives both needles, so the A and B columns must agree in each row below.
  const RunResult run = Run({"--csv", path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");

  // The last buffer is ten loud frames and silence: too low to light the
  // lamp, whose hold counts down unseen, and the needles fall by one.
  const std::string last = std::to_string(FollowerAfter(32767, 10));
  // Two different sums are at work. In a whole buffer the follower climbs until a twentieth of the
  // distance rounds down to 0, which happens 19 short of the magnitude: 32767 - 19 = 32748. In the
  // last buffer it starts from 0 again and gets ten steps only, 1638, 3194, 4672 and so on up to
  // 13144, and the silence after them does not pull it down.
  const std::vector<std::string> expected = {
      "buffer,follower_a,follower_b,lamp,needle_a,needle_b",
      "0,32748,32748,on,130,130",
      "1,32748,32748,on,130,130",
      "2," + last + "," + last + ",-,129,129",
  };
  EXPECT_EQ(Lines(run.out), expected);
}

TEST_F(VeltromScanTest, OtherFilesAreStillMeteredAfterAMissingOne) {
  const std::string first = SquareOnA("first.wav");
  const std::string missing = PathOf("missing.wav");
  const std::string last = SquareOnA("last.wav");

  // The missing file stands between two good ones, so a program that stopped at the first error
  // would lose last.wav.
  const RunResult run = Run({first, missing, last});
  EXPECT_TRUE(run.exited);
  // One unreadable file is enough for status 1, even though the other two were metered.
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> files;
  int blankLines = 0;
  for (const std::string& line : Lines(run.out)) {
    // The prefix "file: " has six characters, so substr(6) leaves the bare path.
    if (line.starts_with("file: ")) files.push_back(line.substr(6));
    if (line.empty()) ++blankLines;
  }
  EXPECT_EQ(files, (std::vector<std::string>{first, last}));
  EXPECT_EQ(blankLines, 1) << "summaries are set apart by one blank line";
  const std::vector<std::string> errors = Lines(run.err);
  // ASSERT rather than EXPECT, because errors[0] below must not be read from an empty vector.
  ASSERT_EQ(errors.size(), 1u) << run.err;
  EXPECT_TRUE(errors[0].starts_with("veltrom-scan: " + missing + ": ")) << errors[0];
}

TEST_F(VeltromScanTest, BadInputsAreNamedInPlainWords) {
  const std::string good = WritePcm16("good.wav", 48000, 2, 6000, [](long) {
    return std::vector<double>{1000.0, 2000.0};
  });
  // A frame is two channels of two bytes, so the samples take 6000 * 4 = 24000 bytes and what
  // remains is the header. Measuring it this way keeps the cut below exact whatever the header's
  // length.
  const auto headerBytes = std::filesystem::file_size(good) - 6000 * 4;
  const std::string dataCut = PathOf("data-cut.wav");
  std::filesystem::copy_file(good, dataCut);
  // Keeps 2500 frames and one further sample, half a frame. The header still promises 6000 / 48000
  // = 0.125 s, while 2500 / 48000 = 0.052 s is there, and 2500 frames need four full buffers of
  // 600 and a fifth with 100.
  std::filesystem::resize_file(dataCut, headerBytes + 2500 * 4 + 2);
  const std::string headerCut = PathOf("header-cut.wav");
  std::filesystem::copy_file(good, headerCut);
  // A PCM WAV header takes at least 44 bytes, so 20 bytes end inside it and the format cannot be
  // learned.
  std::filesystem::resize_file(headerCut, 20);
  const std::string locked = PathOf("locked.wav");
  std::filesystem::copy_file(good, locked);
  // Done after the copy, since the file can no longer be opened from here on. TearDown can still
  // remove it: deleting a file needs write permission on its folder, not on the file.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // Used twice: as a file that holds no audio, and as a path component that is a file where a
  // folder is needed.
  const std::string notes = WriteText("notes.wav", "These are not samples.\n");
  // Bytes that begin like an MPEG frame send libsndfile to its MP3 decoder,
  // whose own notes must not reach the terminal, nor its odd reason.
  std::string mpegLike = "\xff\xfb\x90\x64";
  // The seed is fixed and the standard defines this generator's sequence, so the same bytes come
  // out on each run. The damage to the MP3 below draws on from the same sequence: changing the
  // count of bytes here changes those there too.
  std::minstd_rand noise(24);
  for (int i = 0; i < 20000; ++i) mpegLike += static_cast<char>(noise() & 0xff);
  // An MP3 with a stretch of its middle overwritten, which the decoder gives up on.
  const std::string damaged = WriteEncoded("damaged.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100,
                                            2, 3 * 44100, [](long frame) {
    const double s = 0.25 * std::sin(frame * 0.1);
    return std::vector<double>{s, s};
  });
  {
    // Opening for both in and out keeps the existing contents, where out alone would empty the
    // file. The braces close the stream, so the bytes are on disk before the program reads them.
    std::fstream mp3(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // A third of the way in, the start of the file is intact and still passes for an MP3, so the
    // failure comes while reading and not while opening.
    mp3.seekp(static_cast<std::streamoff>(std::filesystem::file_size(damaged) / 3));
    for (int i = 0; i < 3000; ++i) mp3.put(static_cast<char>(noise() & 0xff));
  }

  struct Case {
    std::string path;
    std::string error;  // after "veltrom-scan: PATH: "; a prefix where libsndfile words the rest
    int status;
  };
  // The wanted messages tell three stages apart: the path cannot be opened, the contents are not
  // recognised, or the samples stop or break off later. Only the file with too few samples still
  // counts as metered, with a warning and status 0.
  const Case cases[] = {
      {PathOf("missing.wav"), "cannot open: no such file", 1},
      {notes + "/take1.wav", "cannot open: no such file (a part of the path is not a folder)", 1},
      {WriteText("empty.wav", ""), "is empty", 1},
      {notes, "is not an audio file that libsndfile reads (Format not recognised)", 1},
      {WriteText("random.wav", mpegLike), "is not an audio file that libsndfile reads (Format not recognised)", 1},
      {damaged, "cannot read: the audio in it is damaged", 1},
      {headerCut, "is not an audio file that libsndfile reads (", 1},
      {locked, "cannot open: permission denied", 1},
      // Metered as far as the samples go: 2500 frames and a half, in 5 buffers.
      {dataCut, "ends early: its header gives 0.125 s, it holds 0.052 s; metered as far as it goes",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The locked file is the one case that depends on who runs the test. Permission bits do not
    // stop root, so the expected error would not appear.
    if (c.path == locked && geteuid() == 0) continue;  // root reads it all the same
    const RunResult run = Run({c.path});
    ASSERT_TRUE(run.exited) << "killed by a signal";
    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> errors = Lines(run.err);
    // Exactly one line also proves that a decoder's own messages stay off standard error.
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_TRUE(errors[0].starts_with("veltrom-scan: " + c.path + ": " + c.error)) << errors[0];
    // A file cut short gives its summary as well as the warning, while a file that fails must
    // leave standard output empty, even if the trouble shows up partway through the samples.
    if (c.status == 0) {
      EXPECT_NE(run.out.find("\nbuffers: 5\n"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("\nheader duration: 0.125 s (the file ends early)\n"), std::string::npos)
          << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST_F(VeltromScanTest, FoldersAreMeteredWholeInByteOrderAndWhatIsNoAudioIsSkipped) {
  namespace fs = std::filesystem;
  const auto tone = [](long frame) {
    const double s = 1000.0 * std::sin(frame * 0.1);
    return std::vector<double>{s, s};
  };
  fs::create_directories(PathOf("deliveries/a"));
  const std::string upper = WritePcm16("deliveries/A.wav", 48000, 2, 4800, tone);
  const std::string nested = WritePcm16("deliveries/a/c.wav", 48000, 2, 4800, tone);
  const std::string plain = WritePcm16("deliveries/b.wav", 44100, 2, 4410, tone);
  WriteText("deliveries/cover.jpg", "not a picture either\n");
  WriteText("deliveries/._b.wav", "macOS keeps b.wav's metadata here\n");
  const std::string outside = WritePcm16("outside.wav", 48000, 2, 4800, tone);
  // The target is a readable WAV outside the folder, so following the link would show up as a
  // fourth metered file.
  fs::create_symlink(outside, PathOf("deliveries/link.wav"));
  // Following this one would meter c.wav a second time under another path.
  fs::create_directory_symlink(PathOf("deliveries/a"), PathOf("deliveries/loop"));

  // With three jobs the files may finish in any order, so the order checked below has to be
  // restored by the program.
  const RunResult run = Run({"--json", "--jobs", "3", PathOf("deliveries")});
  EXPECT_EQ(run.status, 0) << "what is no audio does not count against the batch";
  std::vector<std::string> files;
  // With --json each line is an object of its own, so the output is parsed line by line and not as
  // one document.
  for (const std::string& line : Lines(run.out)) files.push_back(nlohmann::json::parse(line)["file"]);
  // Byte order: "A" before "a/", and "a/" before "b".
  EXPECT_EQ(files, (std::vector<std::string>{upper, nested, plain}));
  EXPECT_EQ(run.err, "veltrom-scan: 7 files: 3 metered, 0 unreadable, 4 skipped (no audio)\n")
      << "the picture, the metadata and both links are skipped";

  // A damaged delivery in a folder is an error, not something skipped; and
  // files named one by one come back in the order given, however many jobs.
  const std::string broken = PathOf("deliveries/broken.wav");
  // Its name sorts after b.wav, since '.' comes before 'r', and that places it in the list
  // expected below.
  fs::copy_file(plain, broken);
  fs::resize_file(broken, 20);
  // Named files and a folder are mixed, and two files are reached twice, once by name and once
  // through the folder. Nothing is merged: each argument is expanded where it stands.
  const RunResult mixed = Run({"--json", "--preset", "ebu-r128", plain, PathOf("deliveries"), upper});
  // Files also fail the preset here, which alone would give 3, but the unreadable one takes
  // precedence.
  EXPECT_EQ(mixed.status, 1);
  files.clear();
  for (const std::string& line : Lines(mixed.out)) files.push_back(nlohmann::json::parse(line)["file"]);
  EXPECT_EQ(files, (std::vector<std::string>{plain, upper, nested, plain, broken, upper}));
  const std::vector<std::string> errors = Lines(mixed.err);
  ASSERT_FALSE(errors.empty());
  // The ten are two named files and the folder's eight. All five metered entries fail the preset:
  // the files last 0.1 s, shorter than the 400 ms blocks integrated loudness is built from, and at
  // about -30 dBFS they would miss -23 LUFS anyway.
  EXPECT_EQ(errors.back(), "veltrom-scan: 10 files: 5 metered (0 passed, 5 failed), 1 unreadable, 4 skipped (no audio)");
}

// Video deliveries, made on the spot by the ffmpeg program: what libsndfile
// cannot read comes through FFmpeg's libraries, one audio track of it.
TEST_F(VeltromScanTest, VideoFilesAreMeteredThroughTheirAudioTrack) {
  // 1 kHz at -23 dBFS (and a second track at -30 dBFS), 5 s.
  const auto tone = [](double dbfs) {
    return "aevalsrc=" + std::to_string(std::pow(10.0, dbfs / 20.0)) +
           "*sin(2*PI*1000*t):s=48000:d=5";
  };
  // The output path goes last because ffmpeg applies options to the file that follows them. A
  // failed run is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
  // value.
  const auto make = [&](const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(PathOf(name));
    const RunResult made = test_support::RunProgram("ffmpeg", all, folder_);
    EXPECT_EQ(made.status, 0) << made.err;
    return PathOf(name);
  };
  const std::string mxf = make("pcm.mxf", {"-f", "lavfi", "-i", tone(-23), "-f", "lavfi", "-i",
                                           "color=c=black:s=64x64:d=5", "-map", "1:v", "-map", "0:a", "-af",
                                           "pan=stereo|c0=c0|c1=c0", "-c:v", "mpeg2video", "-c:a", "pcm_s16le"});
  // The tracks differ by 7 dB, so the loudness read below reveals which one was metered. Without
  // --track it is the first, and tracks are numbered from 1.
  const std::string mov = make("two-tracks.mov", {"-f", "lavfi", "-i", tone(-23), "-f", "lavfi", "-i", tone(-30),
                                                  "-filter_complex",
                                                  "[0:a]pan=stereo|c0=c0|c1=c0[a];[1:a]pan=stereo|c0=c0|c1=c0[b]",
                                                  "-map", "[a]", "-map", "[b]", "-c:a", "pcm_s24le"});
  // Only the front pair carries the tone, so the loudness stays at -23 while the channel count
  // rises to six.
  const std::string mp4 = make("surround.mp4", {"-f", "lavfi", "-i", tone(-23), "-af",
                                                "pan=5.1|FL=c0|FR=c0|FC=0*c0|LFE=0*c0|BL=0*c0|BR=0*c0",
                                                "-c:a", "aac", "-b:a", "384k"});
  const std::string silentVideo =
      make("no-audio.mp4", {"-f", "lavfi", "-i", "color=c=black:s=64x64:d=1", "-c:v", "mpeg4"});

  struct Case {
    std::vector<std::string> arguments;
    double integrated;  // LUFS; NAN for a file that cannot be metered
    int channels;
    std::string error;  // on stderr after "veltrom-scan: PATH: "
  };
  // The path comes last in each case; the error check below relies on that when it takes
  // arguments.back() as the file's name.
  const Case cases[] = {
      {{mxf}, -23.0, 2, ""},
      {{mov}, -23.0, 2, ""},
      {{"--track", "2", mov}, -30.0, 2, ""},
      {{"--track", "3", mov}, NAN, 0, "--track 3 asks for audio track 3, but the file has 2"},
      {{mp4}, -23.0, 6, ""},  // front left and right only: the needles' pair
      {{silentVideo}, NAN, 0, "holds no audio track"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<std::string> arguments{"--json", "--loudness"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const RunResult run = Run(arguments);
    const std::vector<std::string> lines = Lines(run.out);
    // A file that cannot be metered still gets its JSON line, so this holds for the error cases
    // too.
    ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
    const nlohmann::json object = nlohmann::json::parse(lines[0]);
    // NaN compares unequal to everything, itself included, so the marker has to be tested with
    // isnan.
    if (std::isnan(c.integrated)) {
      EXPECT_EQ(run.status, 1);
      // The same words go to both streams: in the object for programs, on standard error for
      // people.
      EXPECT_EQ(object["error"], c.error);
      EXPECT_EQ(run.err, "veltrom-scan: " + c.arguments.back() + ": " + c.error + "\n");
      continue;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The margin leaves room for AAC, which does not return the samples exactly. It is still far
    // smaller than the 7 dB between the two tracks.
    EXPECT_NEAR(object["integrated_lufs"].get<double>(), c.integrated, 0.15);
    EXPECT_EQ(object["true_peak_dbtp"].size(), static_cast<std::size_t>(c.channels));
    EXPECT_EQ(object["needle_channels"][0]["position"], "front left");
    EXPECT_EQ(object["needle_channels"][1]["position"], "front right");
  }
}

// The README's recipe for an archive too large for one machine, run with
// this machine as GNU parallel's only host (":"), several files a job.
TEST_F(VeltromScanTest, GnuParallelRecipeReportsEveryFileOnceWithItsVerdict) {
  std::vector<std::string> files;
  // Files 0, 3 and 6 are the loud ones. With three files a job, each of the three jobs gets one of
  // them, which the status checked below depends on.
  for (int i = 0; i < 7; ++i) {
    const double amplitude = i % 3 == 0 ? 0.5 : 0.07;  // -6 dBFS fails EBU R 128, -23 passes
    // A period of 48 frames at 48 kHz is 1 kHz, and 4 s are long enough to fill many loudness
    // blocks.
    files.push_back(WritePcm16("take" + std::to_string(i) + ".wav", 48000, 2, 4 * 48000, [=](long frame) {
      const double s = std::round(32768.0 * amplitude * std::sin(2.0 * std::numbers::pi * frame / 48.0));
      return std::vector<double>{s, s};
    }));
  }
  files.push_back(WriteText("notes.wav", "not audio\n"));
  std::string list;
  // One path to a line, as parallel takes its arguments from the file named after "::::".
  for (const std::string& file : files) list += file + "\n";
  const std::string fileList = WriteText("files.txt", list);

  const test_support::RunResult run = test_support::RunProgram(
      "parallel", {"--sshlogin", ":", "--jobs", "2", "-N", "3", "--halt", "never", VELTROM_SCAN_BINARY, "--json",
                   "--preset", "ebu-r128", "--jobs", "1", "::::", fileList},
      folder_);
  ASSERT_TRUE(run.exited) << run.err;
  // This 3 is a count from parallel and not the program's own status for a broken limit. The first
  // two jobs do end with 3, but the last holds the loud take6.wav and the unreadable notes.wav and
  // ends with 1.
  EXPECT_EQ(run.status, 3) << "parallel counts the jobs that failed: all three hold a file that fails";
  // Jobs run side by side and their output may arrive in either order, so the verdicts are looked
  // up by file and not by position.
  std::map<std::string, std::string> verdicts;  // file: check, or error
  for (const std::string& line : Lines(run.out)) {
    const nlohmann::json object = nlohmann::json::parse(line);
    const std::string file = object["file"];
    EXPECT_FALSE(verdicts.contains(file)) << file << " reported twice";
    // An unreadable file's object has no "check" key, so "error" has to be tested for first.
    verdicts[file] = object.contains("error") ? "error" : object["check"].get<std::string>();
  }
  ASSERT_EQ(verdicts.size(), files.size()) << run.out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    // Index 7 is notes.wav and must be tested first, as 7 % 3 = 1 would otherwise class it with
    // the passing takes. A file that was never reported yields an empty string here and fails the
    // comparison.
    EXPECT_EQ(verdicts[files[i]], i == 7 ? "error" : i % 3 == 0 ? "failed" : "passed");
  }
}

// Tone(): 1 kHz at -23 dBFS, or the level given, on both channels, 5 s:
// -23 LUFS and a true peak of -23 dBTP.
class CheckTest : public VeltromScanTest {
 protected:
  // For -23 dBFS the peak is 32768 * 0.0708, rounded to 2320. The period is 48 frames, so frame 12
  // falls right on the crest and the sample peak equals the true peak.
  std::string Tone(const std::string& name, double dbfs = -23.0) const {
    return WritePcm16(name, 48000, 2, 5 * 48000, [=](long frame) {
      const double s = std::round(32768.0 * std::pow(10.0, dbfs / 20.0) *
                                  std::sin(2.0 * std::numbers::pi * frame / 48.0));
      return std::vector<double>{s, s};
    });
  }
};

TEST_F(CheckTest, EachFileIsJudgedAndTheExitStatusSaysWhetherAnyFailed) {
  const std::string tone = Tone("tone.wav");
  const std::string loud = Tone("loud.wav", -13.0);
  const std::string square = SquareOnA("square.wav");  // reads 4.00 at calibration 0
  const std::string cut = PathOf("cut.wav");
  std::filesystem::copy_file(tone, cut);
  // Half of the whole file, header included, leaves a few frames less than 2.5 s, which still
  // prints as 2.500.
  std::filesystem::resize_file(cut, std::filesystem::file_size(tone) / 2);
  const std::string missing = PathOf("missing.wav");

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> errors;  // whole lines of stderr
  };
  // Builds the line expected for one broken limit. A file that breaks a limit on both channels
  // needs two of them.
  const auto fails = [](const std::string& path, const std::string& what) {
    return "veltrom-scan: " + path + ": fails " + what;
  };
  // Limits include their edge: with a target of -20 and a tolerance of 3, the lower bound is -23.0
  // and the tone still passes. On ppm6, at 4 dB a mark, full scale would read 4 + 18 / 4 = 8.5,
  // past the end of the scale, so 7.50 is shown; --cal 0 brings it back to 4.00, below the
  // preset's 6.00.
  const Case cases[] = {
      {{"--preset", "ebu-r128", tone}, 0, {}},
      {{"--target-lufs", "-20", "--tolerance", "1", tone},
       3,
       {fails(tone, "integrated loudness: -23.0 LUFS, outside -20.0 LUFS +-1.0 LU")}},
      // Given limits outrank the preset's.
      {{"--preset", "ebu-r128", "--target-lufs", "-20", "--tolerance", "3", tone}, 0, {}},
      {{"--max-true-peak", "-30", tone},
       3,
       {fails(tone, "true peak: channel 1 reaches -23.0 dBTP, above -30.0 dBTP"),
        fails(tone, "true peak: channel 2 reaches -23.0 dBTP, above -30.0 dBTP")}},
      {{"--max-lra", "1", tone}, 0, {}},
      // Judged as printed: a reading of 4.00 keeps a limit of 4.
      {{"--max-ppm", "4", square}, 0, {}},
      {{"--max-ppm", "3.99", square}, 3, {fails(square, "PPM: A reads 4.00, above 3.99")}},
      // ppm6 reads with -18 dBFS at 4: full scale pins the needle at the end.
      {{"--preset", "ppm6", square}, 3, {fails(square, "PPM: A reads 7.50, above 6.00")}},
      {{"--preset", "ppm6", "--cal", "0", square}, 0, {}},
      // Each file on its own.
      {{"--preset", "ebu-r128", tone, loud},
       3,
       {fails(loud, "integrated loudness: -13.0 LUFS, outside -23.0 LUFS +-0.5 LU")}},
      // A file that cannot be read is an error, which outranks a failure.
      {{"--max-ppm", "3.99", square, missing},
       1,
       {fails(square, "PPM: A reads 4.00, above 3.99"),
        "veltrom-scan: " + missing + ": cannot open: no such file"}},
      {{"--max-ppm", "7", cut},
       3,
       {"veltrom-scan: " + cut + ": ends early: its header gives 5.000 s, it holds 2.500 s; "
                                 "metered as far as it goes",
        fails(cut, "the file ends at 2.500 s, before the 5.000 s its header gives")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const RunResult run = Run(c.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, c.status);
    // Compared as a whole and in order: the early end is reported before the failure it causes,
    // and a passing file leaves standard error empty.
    EXPECT_EQ(Lines(run.err), c.errors);
    // The verdict is expected even where the status is 1, since a file that was metered is judged
    // whatever becomes of the others.
    const std::string verdict = c.status == 0 ? "\ncheck: passed\n" : "\ncheck: failed (";
    EXPECT_NE(run.out.find(verdict), std::string::npos) << run.out;
  }
}

// Pairs of the start of a summary line and the JSON key that carries the
// figure after it.
struct SummaryFigure {
  std::string start;
  std::string key;
};

// The number after `start` on the summary line that begins with it, or NaN
// for "-inf".
double SummaryNumber(const std::string& summary, const std::string& start) {
  for (const std::string& line : Lines(summary)) {
    if (!line.starts_with(start)) continue;
    const std::string rest = line.substr(start.size());
    // stod would accept "-inf" and return an infinity, so it is caught beforehand and turned into
    // NaN, the sign for the caller to expect null in the JSON.
    return rest.starts_with("-inf") ? NAN : std::stod(rest);
  }
  ADD_FAILURE() << "no line " << start << " in\n" << summary;
  return 0.0;
}

TEST_F(CheckTest, JsonLinesCarryTheSummarysFigures) {
  const std::string tone = Tone("tone.wav");
  const std::string silence = WritePcm16("silence.wav", 44100, 2, 44100, [](long) {
    return std::vector<double>{0.0, 0.0};
  });
  const std::string missing = PathOf("missing.wav");
  // Both the JSON run and the text runs take these same options, without which their figures could
  // not be compared.
  const std::vector<std::string> options{"--preset", "ebu-r128", "--cal", "-30"};
  const SummaryFigure figures[] = {
      {"duration: ", "duration_s"},
      {"buffers: ", "buffers"},
      {"sample peak: A ", "sample_peak_a_dbfs"},
      {"highest A: position ", "highest_a_position"},
      {"highest B: position ", "highest_b_position"},
      {"integrated loudness: ", "integrated_lufs"},
      {"loudness range: ", "loudness_range_lu"},
      {"max momentary: ", "max_momentary_lufs"},
      {"max short-term: ", "max_short_term_lufs"},
      {"true peak: 1 ", "true_peak_dbtp"},
      {"overloaded buffers: ", "overloaded_buffers"},
  };

  std::vector<std::string> arguments = options;
  // The missing file goes in the middle, which puts its error object at index 1 and the two
  // metered files at 0 and 2.
  arguments.insert(arguments.end(), {"--json", tone, missing, silence});
  const RunResult json = Run(arguments);
  EXPECT_EQ(json.status, 1);  // the missing file
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_EQ(lines.size(), 3u) << json.out;

  const nlohmann::json error = nlohmann::json::parse(lines[1]);
  // Comparing the whole object also proves that no figures are given for a file that was not
  // metered.
  EXPECT_EQ(error, (nlohmann::json{{"file", missing}, {"error", "cannot open: no such file"}}));

  for (const std::size_t index : {0u, 2u}) {
    const std::string path = index == 0 ? tone : silence;
    SCOPED_TRACE(path);
    const nlohmann::json object = nlohmann::json::parse(lines[index]);
    std::vector<std::string> textArguments = options;
    textArguments.push_back(path);
    const RunResult text = Run(textArguments);
    EXPECT_EQ(object["file"], path);
    for (const SummaryFigure& figure : figures) {
      SCOPED_TRACE(figure.key);
      const double number = SummaryNumber(text.out, figure.start);
      // The true peak is an array with one entry per channel; its first entry belongs with the
      // "true peak: 1 " line.
      const nlohmann::json& value =
          object[figure.key].is_array() ? object[figure.key][0] : object[figure.key];
      // JSON has no infinity, so a level of silence is null there and "-inf" in the text.
      if (std::isnan(number)) {
        EXPECT_TRUE(value.is_null()) << value;
      } else {
        ASSERT_TRUE(value.is_number()) << value;
        // Exact equality is meant: both outputs carry the figure rounded alike, so a JSON value
        // with more digits than the summary would fail.
        EXPECT_EQ(value.get<double>(), number);
      }
    }
    EXPECT_EQ(object["mode"], "ab");
    EXPECT_EQ(object["needle_channels"], nlohmann::json::parse(R"([{"channel": 1, "position": "front left"},
                                                                   {"channel": 2, "position": "front right"}])"));
    EXPECT_EQ(object["calibration_dbfs"], -30.0);
    EXPECT_TRUE(object["header_duration_s"].is_null());
    ASSERT_EQ(object["true_peak_dbtp"].size(), 2u);
    if (path == tone) {
      // "highest A: position 176, reading 5.18, +4.7 dB re calibration"
      const std::string reading = "highest A: position " +
                                  std::to_string(object["highest_a_position"].get<int>()) +
                                  ", reading ";
      EXPECT_EQ(object["highest_a_reading"].get<double>(), SummaryNumber(text.out, reading));
      EXPECT_EQ(object["check"], "passed");
      EXPECT_EQ(object["broken_limits"], nlohmann::json::array());
    } else {
      EXPECT_TRUE(object["true_peak_dbtp"][0].is_null());
      EXPECT_TRUE(object["highest_a_reading"].is_null());  // below the scale
      EXPECT_EQ(object["check"], "failed");
      // Silence breaks the loudness target alone, because having no integrated loudness counts as
      // missing it. Its true peak cannot exceed a maximum.
      ASSERT_EQ(object["broken_limits"].size(), 1u);
      EXPECT_EQ(object["broken_limits"][0]["limit"], "target_lufs");
      EXPECT_EQ(object["broken_limits"][0]["message"],
                "integrated loudness: none (every block lies below the gate), target -23.0 "
                "LUFS +-0.5 LU");
    }
  }
}

TEST_F(VeltromScanTest, FileThatDoesNotSayWhereItsChannelsPlayIsMeasuredInFileOrder) {
  // Each channel has its own steady value, so the followers tell which channel reached which
  // needle. The 600 frames fill one buffer, hence a header and one row in the CSV.
  const std::string path = WritePcm16("three.wav", 48000, 3, 600, [](long) {
    return std::vector<double>{1000.0, 2000.0, 3000.0};
  });

  const RunResult told = Run({path});
  EXPECT_EQ(told.status, 0);
  EXPECT_EQ(told.err, "veltrom-scan: " + path +
                          ": the file does not say where its 3 channels play; measured in file "
                          "order, each weighing 1.0\n");
  EXPECT_NE(told.out.find("\nneedles: A channel 1 (unknown), B channel 2 (unknown)\n"), std::string::npos)
      << told.out;

  const RunResult chosen = Run({"--channels", "3,1", "--csv", path});
  EXPECT_EQ(chosen.status, 0);
  const std::vector<std::string> rows = Lines(chosen.out);
  ASSERT_EQ(rows.size(), 2u) << chosen.out;
  // Channel 3 goes to A and channel 1 to B, in the order given. Each follower ends 19 below its
  // magnitude, so the row begins "0,2981,981,".
  EXPECT_TRUE(rows[1].starts_with("0," + std::to_string(test_support::SettledFollower(3000)) + "," +
                                  std::to_string(test_support::SettledFollower(1000)) + ","))
      << rows[1];
}

TEST_F(VeltromScanTest, BadCommandLinesExitWithTwoAndMeterNothing) {
  const std::string path = SquareOnA("square.wav");
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
    bool usage;
  };
  // The last field says whether the usage text follows the message. It does for faults in how the
  // command line is put together, while a bad number for --cal or --jobs gets its one line only.
  // Apart from the first case a readable file is named, so the empty output shows that the
  // arguments are checked before any metering.
  const Case cases[] = {
      {{}, "no FILE given", true},
      {{"--bogus", path}, "unknown option \"--bogus\"", true},
      {{path, "--mode"}, "--mode needs a value", true},
      {{"--mode", "mid", path}, "--mode: \"mid\" is not ab, ms or ms20", true},
      {{"--channels", "1", path}, "--channels: \"1\" is not two channel numbers N,M from 1", true},
      {{"--cal", "abc", path}, "--cal: \"abc\" is not a number", false},
      {{"--jobs", "0", path}, "--jobs: \"0\" is not a whole number from 1", false},
      {{"--plot", PathOf("p.png"), path, path}, "--plot draws one FILE, not 2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult run = Run(c.arguments);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0], "veltrom-scan: " + c.error);
    if (c.usage) {
      EXPECT_NE(run.err.find("\nusage: veltrom-scan "), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(errors.size(), 1u) << run.err;
    }
  }
}

TEST_F(VeltromScanTest, PlotIsWrittenBesideTheSummary) {
  const std::string path = SquareOnA("square.wav");
  const std::string plot = PathOf("square.png");
  const RunResult run = Run({"--plot", plot, "--cal", "-12", path});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("file: " + path + "\n")) << run.out;
  const QImage image(QString::fromStdString(plot), "PNG");
  // An image that could not be loaded has size 0 x 0, so this also fails if the plot is absent or
  // is no PNG.
  EXPECT_EQ(image.size(), QSize(PlotWidth, PlotHeight));
  // Written through a temporary file that is gone again.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator()),
            4)  // square.wav, square.png, run.stdout, run.stderr
      << "a stray file is left";
}

TEST_F(VeltromScanTest, PlotThatCannotBeWrittenIsAnErrorAfterTheSummary) {
  const std::string path = SquareOnA("square.wav");
  const std::string cases[] = {
      PathOf("no-such-folder/square.png"),
      folder_.string(),  // a folder, not a file
  };
  // In both cases the metering succeeds and only the writing fails, so the summary must still be
  // printed in front of the error.
  for (const std::string& plot : cases) {
    SCOPED_TRACE(plot);
    const RunResult run = Run({"--plot", plot, path});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.starts_with("file: " + path + "\n")) << run.out;
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1u) << run.err;
    const std::string prefix = "veltrom-scan: cannot write the plot to " + plot + ": ";
    // The reason after the colon may be worded freely but must not be empty.
    EXPECT_TRUE(errors[0].starts_with(prefix) && errors[0].size() > prefix.size()) << errors[0];
  }
}

TEST_F(VeltromScanTest, NoPlotForAFileThatCannotBeMetered) {
  const std::string plot = PathOf("missing.png");
  const RunResult run = Run({"--plot", plot, PathOf("missing.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Not even an empty file may be left behind when the metering fails.
  EXPECT_FALSE(std::filesystem::exists(plot));
}

TEST_F(VeltromScanTest, HelpGoesToStandardOutput) {
  const RunResult run = Run({"--help"});
  // Help that was asked for is a success on standard output, unlike the usage text after a bad
  // command line, which goes to standard error with status 2.
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("usage: veltrom-scan ")) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST_F(VeltromScanTest, LongFileDrawsNoProgressWhenStderrIsNoTerminal) {
  // Long enough for the bar, were stderr a terminal.
  const std::string path =
      WritePcm16("long.wav", 48000, 1, 61 * 48000, [](long) { return std::vector<double>{0.0}; });
  const RunResult run = Run({path});
  EXPECT_EQ(run.status, 0);
  // Standard error is captured in a file here, so a single progress character would show up in it.
  EXPECT_EQ(run.err, "");
  // 61 s are 2928000 frames, and divided by 600 that makes 4880 buffers: the file was metered to
  // its end.
  EXPECT_NE(run.out.find("\nbuffers: 4880\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace veltrom::scan
