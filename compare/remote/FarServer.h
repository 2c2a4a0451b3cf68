#pragma once

#include <string_view>

// The far end of the protocol in FarProtocol.h: `vellum-check --serve`.
// Answers the requests read from in on out until in ends, and then ends the
// process at once (_exit), whatever is still being read or hashed: the near
// end, or ssh, has gone, and nobody waits for an answer. Only reads: opens
// folders and files read-only and writes nothing but frames to out. Returns
// (without ending the process) 2 when the near end is no vellum-check of
// this protocol version; a message for the user has then gone to standard
// error.
int ServeFar(int in, int out, std::string_view programVersion);
