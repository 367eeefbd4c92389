// A helper the NFSv4 list and ACL tests share: a list built from entry texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ks/nfs4_acl.h"

// A list of the entries of the texts ("type:flags:who:mask"), in order.
inline nfs4_acl_rec_t *nfs4_list_of(const std::vector<std::string> &texts,
                                    uint32_t is_directory = 0)
{
    nfs4_acl_rec_t *list = nfs4_new_acl(is_directory);
    for (std::string t : texts) {
        nfs4_ace_rec_t *ace = nfs4_ace_from_string(&t[0], is_directory);
        EXPECT_NE(ace, nullptr) << t;
        if (ace != nullptr) {
            EXPECT_EQ(nfs4_insert_ace_at(list, ace, list->naces), 0);
        }
    }
    return list;
}
