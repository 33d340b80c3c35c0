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
// Counting is on from the start. Off, allocations cost what they cost
// without the counter (a timing run wants that); blocks made while it is
// off are never counted, not even when freed later.
void SetHeapCounting(bool on);

}  // namespace quorlet::base::testing
