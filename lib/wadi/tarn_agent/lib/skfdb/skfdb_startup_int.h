// What start-up and recovery share: the view directory's path as their messages name it.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include "skfdb/skfdb_dump.h"
#include "tbs/product.h"

// view_home when it is set, else the working directory's absolute path ("." when that cannot
// be had).
struct Skf_View_Path {
    Skf_View_Path()
    {
        if (view_home != nullptr)
            snprintf(text, sizeof text, "%s", view_home);
        else if (getcwd(text, sizeof text) == nullptr)
            snprintf(text, sizeof text, ".");
    }
    char text[TBS_PATH_SIZE];
};
