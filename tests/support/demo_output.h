// What the demo writes on stdout from start to end, as its flow fixes it.
#pragma once

inline constexpr char DEMO_STDOUT[] =
    "Press any key to set palette...\n\n"
    "Press any key to play effect sound...\n"
    "Press Esc to exit..."
    "\nORBELT studio.\n"
    "\n Bye... See you next time...\n\n";
