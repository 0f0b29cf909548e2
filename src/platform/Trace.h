#pragma once
// The trace a technician sends when an update goes wrong. It is off unless switched on, for
// instance with QT_LOGGING_RULES="brenvo.*=true"; the program then writes each line to standard
// error with a millisecond timestamp.
//
// brenvo.port:   why a port did not open (missing device, permission, held by another program and
//                by whom, not a serial port, the program's own terminal, no longer the device its
//                name was bound to; name lookup, refusal, time-out, negotiation), lock files not
//                written or left alone, speeds refused, connections lost.
// brenvo.frames: every frame sent and every reply burst received, in hex, and the model that a
//                printer named when this program does not update it.
// brenvo.messages: every message box shown (caption and text) and the answer it got, so that
//                 a trace puts what the user was told beside the frames that led to it.
// Declared where they are used: brenvo.record (src/history: why the record of updates could not
// be written) and brenvo.host (src/host: whether the host was kept awake through a loader).
//
// Thread contract: the categories may be used from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include <QLoggingCategory>

namespace brenvo::platform {

Q_DECLARE_LOGGING_CATEGORY(lcPort)
Q_DECLARE_LOGGING_CATEGORY(lcFrames)
Q_DECLARE_LOGGING_CATEGORY(lcMessages)

// "1B C3 ..." for the trace; only called once the category is known to be on.
std::string HexBytes(const std::uint8_t* bytes, std::size_t length);

// Gives every trace line a millisecond timestamp, unless the user chose a pattern of their own
// with QT_MESSAGE_PATTERN, and shows the outside text a line carries through TerminalSafe (its
// control characters as \xNN), so that a trace read on a terminal cannot drive it. Called by the
// program at start.
void InstallTracePattern();

}  // namespace brenvo::platform
