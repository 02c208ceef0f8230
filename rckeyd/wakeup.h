// Start-up programming of the power-management wake-up controller and of GPIO line 42.
// Neither stops start-up: each failure is printed and start-up goes on.
#pragma once

void wakeup_setup();
int gpio_setup();
