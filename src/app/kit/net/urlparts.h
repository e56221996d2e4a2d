// Pieces of request URLs built from outside values: percent-encoding and the host check. Any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "morvex/export.h"

namespace mx {

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case digits): fit for a query value or one
// path segment.
MX_EXPORT std::string percentEncode(std::string_view value);

// Whether text is only a host with an optional port: a name of letters, digits, "-" and ".",
// an IPv4 address or a bracketed IPv6 address, then ":" and 1-65535. Nothing else may reach the
// authority of a URL that carries credentials.
MX_EXPORT bool isHostPort(std::string_view text);

// Whether text is an absolute "http://" or "https://" URL (scheme in any case) whose authority
// passes isHostPort, with no byte below 0x21 or 0x7F anywhere: what a server may hand us as an
// address to fetch (a file: URL, a NUL or a bare number may not).
bool isWebUrl(std::string_view text);

// Whether text may stand as one path segment ("", "." and ".." may not: they fold away).
MX_EXPORT bool isPathSegment(std::string_view text);

}  // namespace mx
