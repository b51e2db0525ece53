#pragma once

namespace norvik::mail {

// Initialises GMime once for the process. Call on the main thread before
// any other GMime use; later calls do nothing.
void ensureGMime();

} // namespace norvik::mail
