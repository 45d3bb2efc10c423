#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace vestrel::setup {

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};
using LocalAcl = std::unique_ptr<ACL, LocalFreeDeleter>;

// `current` (null: an empty list) with an entry added that lets the local
// Users group read, write, make and delete files and folders (modify rights),
// inherited by everything made below later; the entries it had are kept.
// Null with the Win32 error in `status` when it cannot be built.
LocalAcl withUsersModify(const ACL* current, DWORD& status);

// True when `acl` lets the local Users group modify and hands that on to
// files and folders made below. A null list lets everyone do everything.
bool usersMayModify(const ACL* acl);

// Puts withUsersModify into `folder`'s access list. The client runs as the
// logged-in user and keeps one data folder for the whole machine, so each
// user's client must be able to write what another's made. Returns the Win32
// error, ERROR_SUCCESS when the entry is in place.
DWORD grantUsersModify(const std::wstring& folder);

} // namespace vestrel::setup
