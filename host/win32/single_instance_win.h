#pragma once

namespace vestrel::win32 {

// The name every instance of the host program competes for: an event in the
// Global namespace, so one instance runs per machine across all sessions.
inline constexpr wchar_t kSingleInstanceName[] = L"Global\\vestreldesktopnotif";

// True when this process now holds `name` (or already did): it created the
// named event, whose handle stays open until the process ends, so the name is
// released when it exits or is killed. False when another process holds it or
// the event cannot be created. The event is never signalled or waited on.
bool acquireSingleInstance(const wchar_t* name = kSingleInstanceName);

// Whether some process holds `name`, found without taking it: the named event
// exists. A process of this one that holds it counts too.
bool singleInstanceHeld(const wchar_t* name = kSingleInstanceName);

} // namespace vestrel::win32
