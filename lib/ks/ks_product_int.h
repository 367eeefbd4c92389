// Internals of the product unit shared by its source files: the hooks through which it reaches
// units that this build does not have yet (each defined in a file of its own).
#pragma once

#include <stddef.h>

// Shows the closing notice of a missing host-data directory in the graphical front end and
// waits for the user to acknowledge it.
void ks_product_gui_exit_notice(const char *text);

// The absolute path name of path into buffer (size bytes): 0, or -1 when it cannot be made.
int ks_product_abspn(const char *path, char *buffer, size_t size);
