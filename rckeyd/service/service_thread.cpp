#include "service_thread.h"

// Placeholder until the binder service lands.
void* StartInfraredService(void*) { return nullptr; }
