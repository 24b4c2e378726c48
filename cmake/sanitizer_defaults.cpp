// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into every program and test of a sanitizer build.
//
// GCC's sanitizer runtime before GCC 14 guesses where a dynamic TLS block
// (the thread-local storage of a library loaded with dlopen, such as Qt under
// the scan's plot module) begins: when the block's address is 16 past a page
// boundary it takes the two words before it for a glibc header giving start
// and length. No glibc since 2.25 writes such a header, and a block that the
// allocator happens to place there has the allocator's own chunk header in
// those words instead. LeakSanitizer then scans a made-up range at exit and
// dies ("Tracer caught signal 11 … LeakSanitizer has encountered a fatal
// error"), one run in a few hundred, whatever the program did. Without the
// interception those blocks are still found and scanned as heap blocks,
// through the thread's vector of them.
//
// Options given in ASAN_OPTIONS still apply over this one.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
