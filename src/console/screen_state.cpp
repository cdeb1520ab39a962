// The console's one module state record, ScreenState, holding its start values
// from program load (white on black, the full-screen window on video memory,
// scrolling and cursor tracking on, the 1792 bell tone, interpretation off).
#include "console/console_internal.h"

constinit ScreenState screen_state{};
