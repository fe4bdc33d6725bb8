#pragma once
// The user's and the machine's well-known folders. The user's Downloads, Documents and Music
// come from the XDG user-dirs file, else from folders of those names in the home folder; the
// machine-wide folders keep their fixed "/Library/..." texts. Tests redirect both roots.
#include "platform/file_manager.h"

namespace Platform::KnownFolders {

enum class UserFolder { ApplicationSupport, Documents, Music, Downloads };

// The home folder: the test root when set, else HOME, else the user database.
bool HomeFolder(PathBuffer* out);

// The home folder of the named user from the user database.
bool HomeFolderOfUser(char const* name, usize name_size, PathBuffer* out);

// The user's folder of that kind, created with its parents when missing.
bool UserFolderPath(UserFolder folder, PathBuffer* out, NSError* error);

// "/Library", or the root that a test set in its place.
void AllUsersLibraryRoot(PathBuffer* out);

// Test setters (null restores the real roots). With a test home set, the environment's XDG
// folders are ignored so that nothing but the test's home is read.
void SetUserHomeForTesting(char const* home);
void SetAllUsersLibraryRootForTesting(char const* library_root);

} // namespace Platform::KnownFolders
