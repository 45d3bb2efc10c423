#pragma once

namespace vestrel {

// For crash tests only: VESTREL_TEST_KILL_AT=<point>[:<n>] in the environment
// makes the process kill itself, as a SIGKILL from outside would (nothing of
// its own shutdown runs, other threads stop wherever they are), the <n>th time
// (default: the first) the named point is reached. Read once, at the first
// point reached; without the variable a point costs one comparison.
//
// Points:
//   history-saved  a history row has just been written to history.db
//   upload-taken   the backend has just taken a history upload, before the
//                  outbox forgets it
void killPoint(const char* name);

} // namespace vestrel
