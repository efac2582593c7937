// Connection paths as messages show them. A path may be a PostgreSQL URI
// holding a password (postgresql://user:secret@host/db, or ?password=...);
// no message, log line or error may show that password.
#ifndef KDX_UTIL_CONNECTION_PATH_H_
#define KDX_UTIL_CONNECTION_PATH_H_

#include <string>

// Whether `path` is a libpq connection URI ("postgresql://" or "postgres://",
// any letter case).
bool IsServerUri(const std::string& path);

// `path` with the password of a URI replaced by "***"; any other path as it is.
std::string ShownConnectionPath(const std::string& path);

#endif  // KDX_UTIL_CONNECTION_PATH_H_
