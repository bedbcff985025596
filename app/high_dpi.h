#pragma once

// Sizes in device-independent pixels on every screen: the 800x500 window and every form keep their size at
// 125 %, 150 % or 200 % scaling instead of shrinking or being stretched by the system, and from 150 % on
// pictures are drawn from their "@2x" twins. The scale factor passes through unrounded, so 150 % is 1.5 and not 2.
// Must run before the application object exists.
void enable_high_dpi_scaling();
