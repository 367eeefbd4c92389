// The effective ACL of a SID ACL under a role map: the ACL's own entries other than Role
// entries (equal identities merged), then the holders of the roles the ACL names with the
// rights of the role's entry.
#include <string.h>

#include "acl_int.h"
#include "ks/hash.h"
#include "ks/strutl_mb.h"

namespace {

// The key of an identity: the SID's text for User and Group, else the identity text; a role's
// key is lower-cased. 0 or 1001.
tbs_status_t key_of(const tbs_sid_acl_id_t *id, bool lower, char *buf)
{
    if (id->kind == TBS_ACL_ID_KIND_USER || id->kind == TBS_ACL_ID_KIND_GROUP) {
        credutl_sid_to_str(&id->sid, buf);
        return TBS_ST_OK;
    }
    char text[TBS_ACL_ID_TEXT_SIZE];
    if (tbs_sid_acl_utl_id_to_str(id, sizeof text, text) != TBS_ST_OK)
        return TBS_ST_ERR;
    if (!lower) {
        memcpy(buf, text, strlen(text) + 1);
        return TBS_ST_OK;
    }
    return strutl_cvt_case_string(text, 0, TBS_ACL_ID_TEXT_SIZE, buf) ? TBS_ST_OK : TBS_ST_ERR;
}

// Enters key; *data points at its index. 1 when the key was there, 0 when it was entered, -1
// when memory ran out.
int enter(hash_ht_t *table, const char *key, void **data)
{
    const char *stored;
    *data = nullptr;
    if (hash_str_enter(table, key, &stored, data))
        return 1;
    return *data != nullptr ? 0 : -1;
}

// Adds perms to the entry of id's key in the result, or appends a copy of id with perms.
tbs_status_t merge(hash_ht_t *ids, tbs_acl_cooked_info_t *result, const tbs_sid_acl_id_t *id,
                   tbs_acl_permission_set_t perms)
{
    char key[TBS_ACL_ID_TEXT_SIZE];
    if (key_of(id, false, key) != TBS_ST_OK)
        return TBS_ST_ERR;
    void *data;
    int was = enter(ids, key, &data);
    if (was < 0)
        return tbs_acl_no_memory();
    uint32_t index;
    if (was == 1) {
        memcpy(&index, data, sizeof index);
        result->entries[index].perms |= perms;
        return TBS_ST_OK;
    }
    index = result->count;
    memcpy(data, &index, sizeof index);
    tbs_status_t status = tbs_acl_cooked_append(result, id, perms);
    if (status != TBS_ST_OK) {
        const char *stored;
        void *data;
        hash_str_free(ids, key, &stored, &data);
    }
    return status;
}

tbs_status_t generate(const tbs_acl_cooked_info_t *list, tbs_rolemap_acl_h_t map,
                      hash_ht_t *roles, hash_ht_t *ids, tbs_acl_cooked_info_t *result)
{
    char key[TBS_ACL_ID_TEXT_SIZE];
    for (uint32_t i = 0; list != nullptr && i < list->count; i++) {
        const tbs_acl_cooked_ent_t *e = &list->entries[i];
        tbs_status_t status;
        if (e->id.kind == TBS_ACL_ID_KIND_ROLE) {
            // A later Role entry of the same name takes the place of an earlier one.
            if (key_of(&e->id, true, key) != TBS_ST_OK)
                return TBS_ST_ERR;
            void *data;
            if (enter(roles, key, &data) < 0)
                return tbs_acl_no_memory();
            memcpy(data, &i, sizeof i);
            continue;
        }
        status = merge(ids, result, &e->id, e->perms);
        if (status != TBS_ST_OK)
            return status;
    }
    for (uint64_t b = 0; b < tbs_rolemap_acl_num_role_bindings(map); b++) {
        const tbs_acl_role_binding_t *binding = &map->bindings[b];
        if (key_of(&binding->role, true, key) != TBS_ST_OK)
            return TBS_ST_ERR;
        const char *stored;
        void *data = nullptr;
        if (!hash_str_lookup(roles, key, &stored, &data)) {
            if (imsg_get_desired_verbosity() > 3 && imsg_should_trace(TBS_ACL_TRACE_SUBSYS, 4))
                imsg_print(IMSG_WARNING, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_ROLE_UNDEFINED,
                           binding->role.name != nullptr ? binding->role.name : "");
            continue;
        }
        uint32_t index;
        memcpy(&index, data, sizeof index);
        tbs_acl_permission_set_t perms = list->entries[index].perms;
        for (uint64_t m = 0; m < binding->member_count; m++) {
            tbs_status_t status = merge(ids, result, &binding->members[m], perms);
            if (status != TBS_ST_OK)
                return status;
        }
    }
    return TBS_ST_OK;
}

}  // namespace

tbs_status_t tbs_rolemap_acl_generate_effective_acl(tbs_sid_acl_h_t acl, tbs_rolemap_acl_h_t map,
                                                    tbs_sid_acl_h_t *out)
{
    *out = nullptr;
    const tbs_acl_cooked_info_t *list = acl != nullptr ? acl->cooked : nullptr;
    uint64_t capacity = 0;
    for (uint32_t i = 0; list != nullptr && i < list->count; i++)
        if (list->entries[i].id.kind != TBS_ACL_ID_KIND_ROLE)
            capacity++;
    for (uint64_t b = 0; b < tbs_rolemap_acl_num_role_bindings(map); b++)
        capacity += map->bindings[b].member_count;

    tbs_sid_acl_h_t result;
    tbs_status_t status = tbs_sid_acl_create_sized(capacity, &result);
    if (status != TBS_ST_OK)
        return status;
    uint64_t hint = capacity > 0 ? capacity : 1;
    hash_ht_t *roles = hash_str_create(hint, sizeof(uint32_t), 1);
    hash_ht_t *ids = hash_str_create(hint, sizeof(uint32_t), 1);
    if (roles == nullptr || ids == nullptr)
        status = tbs_acl_no_memory();
    else
        status = generate(list, map, roles, ids, result->cooked);
    if (roles != nullptr)
        hash_delete_ht(&roles);
    if (ids != nullptr)
        hash_delete_ht(&ids);
    if (status != TBS_ST_OK) {
        tbs_sid_acl_free(&result);
        return status;
    }
    *out = result;
    return TBS_ST_OK;
}
