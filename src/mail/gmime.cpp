/*
 * Calls g_mime_init at most once per process, whichever caller comes first.
 */
#include "gmime.h"

#include <gmime/gmime.h>

#include <mutex>

namespace norvik::mail {

void ensureGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

} // namespace norvik::mail
