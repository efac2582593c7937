// Connection paths as messages show them. A path may be a PostgreSQL URI
// holding a password (postgresql://user:secret@host/db, or ?password=...);
// no message, log line or error may show that password, nor any part of it.
#ifndef KDX_UTIL_CONNECTION_PATH_H_
#define KDX_UTIL_CONNECTION_PATH_H_

#include <string>

// Whether `path` is a libpq connection URI ("postgresql://" or "postgres://",
// any letter case).
bool IsServerUri(const std::string& path);

// Whether a server URI is malformed in a way that could put part of a
// password where a host, port or database name belongs, so that no part of
// it may be shown: a "%" not followed by two hex digits, an "@" after the
// one that ends the user information (the first "@" before any "/"), or a
// port that is not a number (an empty one is the default). A password
// holding "@", "/" or "%" is written percent-encoded (%40, %2F, %25).
bool IsMalformedServerUri(const std::string& uri);

// What messages show of a malformed server URI instead of any part of it.
inline constexpr char kMalformedUriShown[] = "(a malformed PostgreSQL URI, not shown)";

// `path` with the password of a URI replaced by "***"; a malformed URI as
// kMalformedUriShown; any other path as it is.
std::string ShownConnectionPath(const std::string& path);

#endif  // KDX_UTIL_CONNECTION_PATH_H_
