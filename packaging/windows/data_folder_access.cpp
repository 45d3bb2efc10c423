/*
 * Builds and checks the access list that lets the local Users group modify a folder and whatever
 * is made inside it later. withUsersModify merges one inheritable grant entry into a list.
 * usersMayModify looks for such an entry. grantUsersModify reads a folder's list, merges the entry
 * and writes the result back. Each call builds the group's identifier anew in UsersSid's fixed
 * buffer.
 */
#include "data_folder_access.h"

#include <aclapi.h>

namespace vestrel::setup {
namespace {

// Read, write, execute and delete together: one entry must hold all of them.
constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
// Both flags are set, so the entry reaches files as well as subfolders.
constexpr DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

struct UsersSid {
    BYTE bytes[SECURITY_MAX_SID_SIZE]{};
    bool valid = false;
    UsersSid() {
        DWORD size = sizeof(bytes);
        valid = CreateWellKnownSid(WinBuiltinUsersSid, nullptr, bytes, &size) != FALSE;
    }
    PSID sid() { return bytes; }
};

} // namespace

LocalAcl withUsersModify(const ACL* current, DWORD& status) {
    UsersSid users;
    if (!users.valid) {
        status = GetLastError();
        return nullptr;
    }
    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = kModify;
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = kInherit;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(users.sid());
    PACL updated = nullptr;
    // The merged list is newly allocated and released through LocalAcl. On failure the caller gets
    // null, with the error in status.
    status = SetEntriesInAclW(1, &entry, const_cast<PACL>(current), &updated);
    return LocalAcl(status == ERROR_SUCCESS ? updated : nullptr);
}

bool usersMayModify(const ACL* acl) {
    if (!acl)
        return true;
    UsersSid users;
    if (!users.valid)
        return false;
    // Only access-allowed entries are examined. A single entry must carry every kModify right and
    // both inherit flags; rights spread over several entries do not count.
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* raw = nullptr;
        if (!GetAce(const_cast<PACL>(acl), i, &raw))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        if (!EqualSid(reinterpret_cast<PSID>(&ace->SidStart), users.sid()))
            continue;
        // Generic rights in an entry stand for the file-specific ones.
        ACCESS_MASK mask = ace->Mask;
        GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                FILE_ALL_ACCESS};
        MapGenericMask(&mask, &mapping);
        if ((mask & kModify) == kModify && (header->AceFlags & kInherit) == kInherit)
            return true;
    }
    return false;
}

DWORD grantUsersModify(const std::wstring& folder) {
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD status = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &current, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return status;
    // current points into descriptor, so the descriptor is held until return, after
    // withUsersModify has read the list.
    const std::unique_ptr<void, LocalFreeDeleter> heldDescriptor(descriptor);
    const LocalAcl updated = withUsersModify(current, status);
    if (!updated)
        return status;
    return SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION, nullptr, nullptr, updated.get(),
                                 nullptr);
}

} // namespace vestrel::setup
