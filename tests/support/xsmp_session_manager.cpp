// SPDX-License-Identifier: GPL-3.0-or-later
// A session manager for one test: speaks XSMP (libSM over ICE) to the
// programs it starts, so a test can end a session as a desktop does and see
// what the program answers. Line by line:
//
//   stdout, first: SESSION_MANAGER=ADDRESS   to start the program with
//   stdin:  save   a shutdown's save (SaveYourself: both, shutdown, any
//                  interaction allowed, not fast), as at a log-off
//           die    the end of the session (Die)
//   stdout: registered                 a client registered; it is sent the
//                                      first save a new client gets (local,
//                                      no shutdown, no interaction)
//           save-yourself-done SHUTDOWN SUCCESS   SHUTDOWN 0 for that first one
//           interact-request | cancel-shutdown | phase2-request
//           property NAME VALUE        RestartStyleHint as a number
//           closed                     the client closed the connection
//
// It exits when stdin ends.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Client {
  SmsConn connection = nullptr;
  bool inShutdown = false;
};

Client client;
std::vector<IceConn> iceConnections;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

Bool AnyHost(char*) { return True; }

Status RegisterClient(SmsConn connection, SmPointer, char*) {
  char* id = SmsGenerateClientID(connection);
  SmsRegisterClientReply(connection, id);
  std::free(id);
  Say("registered");
  // XSMP: a new client is asked for a first save of its own state.
  client.inShutdown = false;
  SmsSaveYourself(connection, SmSaveLocal, False, SmInteractStyleNone, False);
  return 1;
}

void InteractRequest(SmsConn connection, SmPointer, int) {
  Say("interact-request");
  SmsInteract(connection);
}

void InteractDone(SmsConn, SmPointer, Bool cancelShutdown) {
  if (cancelShutdown) Say("cancel-shutdown");
}

void SaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void Phase2Request(SmsConn connection, SmPointer) {
  Say("phase2-request");
  SmsSaveYourselfPhase2(connection);
}

void SaveYourselfDone(SmsConn connection, SmPointer, Bool success) {
  Say("save-yourself-done " + std::to_string(client.inShutdown ? 1 : 0) + " " +
      std::to_string(success ? 1 : 0));
  if (!client.inShutdown) SmsSaveComplete(connection);
}

void CloseConnection(SmsConn connection, SmPointer, int count, char** reasons) {
  SmFreeReasons(count, reasons);
  IceConn ice = SmsGetIceConnection(connection);
  SmsCleanUp(connection);
  IceSetShutdownNegotiation(ice, False);
  IceCloseConnection(ice);
  std::erase(iceConnections, ice);
  client.connection = nullptr;
  Say("closed");
}

void SetProperties(SmsConn, SmPointer, int count, SmProp** properties) {
  for (int i = 0; i < count; ++i) {
    const SmProp* property = properties[i];
    if (std::strcmp(property->name, SmRestartStyleHint) == 0 && property->num_vals > 0 &&
        property->vals[0].length > 0) {
      Say(std::string("property ") + SmRestartStyleHint + " " +
          std::to_string(*static_cast<const unsigned char*>(property->vals[0].value)));
    }
    SmFreeProperty(properties[i]);
  }
  std::free(properties);
}

void DeleteProperties(SmsConn, SmPointer, int count, char** names) {
  for (int i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

void GetProperties(SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); }

Status NewClient(SmsConn connection, SmPointer, unsigned long* mask, SmsCallbacks* callbacks,
                 char**) {
  client.connection = connection;
  *mask = 0;
  std::memset(callbacks, 0, sizeof *callbacks);
  *mask |= SmsRegisterClientProcMask;
  callbacks->register_client.callback = RegisterClient;
  *mask |= SmsInteractRequestProcMask;
  callbacks->interact_request.callback = InteractRequest;
  *mask |= SmsInteractDoneProcMask;
  callbacks->interact_done.callback = InteractDone;
  *mask |= SmsSaveYourselfRequestProcMask;
  callbacks->save_yourself_request.callback = SaveYourselfRequest;
  *mask |= SmsSaveYourselfP2RequestProcMask;
  callbacks->save_yourself_phase2_request.callback = Phase2Request;
  *mask |= SmsSaveYourselfDoneProcMask;
  callbacks->save_yourself_done.callback = SaveYourselfDone;
  *mask |= SmsCloseConnectionProcMask;
  callbacks->close_connection.callback = CloseConnection;
  *mask |= SmsSetPropertiesProcMask;
  callbacks->set_properties.callback = SetProperties;
  *mask |= SmsDeletePropertiesProcMask;
  callbacks->delete_properties.callback = DeleteProperties;
  *mask |= SmsGetPropertiesProcMask;
  callbacks->get_properties.callback = GetProperties;
  return 1;
}

[[noreturn]] void Fail(const char* what, const char* why) {
  std::fprintf(stderr, "xsmp_session_manager: %s: %s\n", what, why);
  std::exit(1);
}

void Accept(IceListenObj listener) {
  IceAcceptStatus status;
  IceConn ice = IceAcceptConnection(listener, &status);
  if (ice == nullptr) return;
  // The connection's set-up is a short exchange the client drives at once.
  IceConnectStatus state;
  while ((state = IceConnectionStatus(ice)) == IceConnectPending) {
    if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) break;
  }
  if (state == IceConnectAccepted) {
    iceConnections.push_back(ice);
  } else {
    IceCloseConnection(ice);
  }
}

void Command(const std::string& line) {
  if (client.connection == nullptr) {
    Say("no-client");
  } else if (line == "save") {
    client.inShutdown = true;
    SmsSaveYourself(client.connection, SmSaveBoth, True, SmInteractStyleAny, False);
  } else if (line == "die") {
    SmsDie(client.connection);
  }
}

}  // namespace

int main() {
  char error[256] = "";
  if (!SmsInitialize("veltrom-tests", "1.0", NewClient, nullptr, AnyHost, sizeof error, error))
    Fail("cannot start", error);
  int count = 0;
  IceListenObj* listeners = nullptr;
  if (!IceListenForConnections(&count, &listeners, sizeof error, error))
    Fail("cannot listen", error);
  for (int i = 0; i < count; ++i) IceSetHostBasedAuthProc(listeners[i], AnyHost);
  char* address = IceComposeNetworkIdList(count, listeners);
  Say(std::string("SESSION_MANAGER=") + address);
  std::free(address);

  std::string input;
  for (;;) {
    std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}};
    for (int i = 0; i < count; ++i) watched.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
    for (IceConn ice : iceConnections) watched.push_back({IceConnectionNumber(ice), POLLIN, 0});
    if (poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents != 0) {
      char chunk[256];
      const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) break;
      input.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1))
        Command(input.substr(0, end));
    }
    for (int i = 0; i < count; ++i) {
      if (watched[1 + static_cast<std::size_t>(i)].revents != 0) Accept(listeners[i]);
    }
    const std::vector<IceConn> open = iceConnections;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (watched[1 + static_cast<std::size_t>(count) + i].revents == 0) continue;
      // A client that closed politely is gone already (CloseConnection).
      if (IceProcessMessages(open[i], nullptr, nullptr) == IceProcessMessagesIOError &&
          std::find(iceConnections.begin(), iceConnections.end(), open[i]) != iceConnections.end()) {
        if (client.connection != nullptr) SmsCleanUp(client.connection);
        client.connection = nullptr;
        IceSetShutdownNegotiation(open[i], False);
        IceCloseConnection(open[i]);
        std::erase(iceConnections, open[i]);
        Say("closed");
      }
    }
  }
  IceFreeListenObjs(count, listeners);
  return 0;
}
