// The hand-over of a finished session's lease.

#include "dictation_output/dictation_output.h"

namespace dictation_output {

// Until the clipboard work lands, a lease can never be created, so there is
// nothing to give back: the lease is dropped.
void DictationOutput::schedule_finished_restore(ClipboardLease lease) { (void)lease; }

}  // namespace dictation_output
