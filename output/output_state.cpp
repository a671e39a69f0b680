#include "output/output_state.h"

// Static storage, so all zero at program start with no constructor to run: the interrupt
// handlers may read it before any code of ours has run.
OutputState output_state;
