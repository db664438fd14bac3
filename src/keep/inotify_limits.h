#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Returns which of two values of one limit counts: the host's sysctl
// (`hostName` at `hostValue`) or the user namespace's own (`nsName` at
// `nsValue`), the smaller, as "NAME is VALUE". A value that cannot be read
// is "unknown" and counts only where the other is unknown too.
std::string limitHit(std::string_view hostName, std::string_view hostValue, std::string_view nsName,
                     std::string_view nsValue);

// Returns limitHit's answer where the keeper needs `needs` of the limit;
// where that value allows `needs` and the keeper runs in a user namespace
// below the first (`nested`), one above it may be the one hit, whose
// limits cannot be read from here: that is said besides.
std::string limitHitNeeding(std::string_view hostName, std::string_view hostValue, std::string_view nsName,
                            std::string_view nsValue, unsigned long long needs, bool nested);

// Returns "fs.inotify.max_queued_events is N", the limit an overflow met.
std::string queueLimit();

// Returns why inotify refused the keeper with `errnum`, where the tree
// needs `needed` watches: the limit that was hit, by its name and value.
std::string watchFailure(int errnum, size_t needed);
