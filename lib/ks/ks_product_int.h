// Internals of the product unit shared by its source files: the hook through which it reaches
// the prompt unit, which this build does not have yet (defined in a file of its own).
#pragma once

#include <stddef.h>

// Shows the closing notice of a missing host-data directory in the graphical front end and
// waits for the user to acknowledge it.
void ks_product_gui_exit_notice(const char *text);
