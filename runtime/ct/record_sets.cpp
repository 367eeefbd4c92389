// Set work of the record layer: a connected member whose sort field changed is taken out of
// its set and connected again, which places it by its new value.
#include "record_sets_int.h"

#include "set_int.h"

int r_set_discon(int set_index)
{
    return set_discon(set_index);
}

int r_set_connect(int set_index)
{
    return set_connect(set_index);
}
