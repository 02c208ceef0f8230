#include "wakeup.h"

// Placeholder until the vendor libraries land.
void wakeup_setup() {}
int gpio_setup() { return 0; }
