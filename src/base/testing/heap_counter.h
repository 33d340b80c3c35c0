// Live and peak heap bytes of a test or benchmark binary, counted by
// replacing the global allocation functions. Link quorlet_base_heap_counter
// only into binaries that measure memory: every allocation of the binary
// goes through it.
#pragma once

namespace quorlet::base::testing {

long long LiveHeapBytes();
long long PeakHeapBytes();
// Starts a new peak from the bytes live now.
void ResetPeakHeapBytes();

}  // namespace quorlet::base::testing
