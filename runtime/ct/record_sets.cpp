// Set work of the record layer in its "sets off" form: the set layer (connect and
// disconnect) is not built yet, so a member whose sort field changed keeps its place in its
// chain. The set layer replaces these bodies with its disconnect and connect.
#include "record_sets.h"

int r_set_discon(int)
{
    return 0;
}

int r_set_connect(int)
{
    return 0;
}
