// The demo on the modelled PC. The machine is powered on with the card that the BLASTER
// variable describes (A220 I7 D1 when it is not set), then the demo's flow runs on it.
// A real PC needs none of this: its start-up calls demo_run directly.
#include <stdio.h>
#include <stdlib.h>

#include "demo/demo_flow.h"
#include "platform/host/machine.h"

int main(void) {
    const char *blaster = getenv("BLASTER");
    if (!machine_reset(blaster)) {
        fprintf(stderr, "demo: cannot read BLASTER=\"%s\" (expected the form A220 I7 D1)\n", blaster);
        return 1;
    }
    return demo_run();
}
