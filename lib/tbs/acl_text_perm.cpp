// Text forms of permission sets: the combined table of permission names, parsing lists of
// names into sets (generic rights expanded through the object type's generic map), naming a
// set, and the names each generic right stands for.
#include <string.h>

#include "acl_int.h"
#include "ks/stg.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"
#include "tbs_int.h"

namespace {

// Appended behind the caller's own names. They are plain data in the same form, so parsing and
// naming treat both sorts alike.
const strutl_flag_name_t kBuiltin[TBS_ACL_BUILTIN_PERMS] = {
    {"SpecificOther", TBS_ACL_PERM_SPECIFIC_OTHER},
    {"Delete", TBS_ACL_PERM_DELETE},
    {"AclRead", TBS_ACL_PERM_ACL_READ},
    {"AclWrite", TBS_ACL_PERM_ACL_WRITE},
    {"StandardOther", TBS_ACL_PERM_STANDARD_OTHER},
    {"Reserved", TBS_ACL_PERM_RESERVED},
    {"Full", TBS_ACL_PERM_GENERIC_FULL},
    {"Execute", TBS_ACL_PERM_GENERIC_EXECUTE},
    {"Read", TBS_ACL_PERM_GENERIC_READ},
    {"Change", TBS_ACL_PERM_GENERIC_CHANGE},
    {"GenericOther", TBS_ACL_PERM_GENERIC_OTHER},
};

// Size of the stack tables below; tbs_acl_combined_table never fills more than this.
const int kCombinedMax = TBS_ACL_MAX_CALLER_PERMS + TBS_ACL_BUILTIN_PERMS;

// The generic rights in the order they are expanded and collapsed, with their map values.
struct generic {
    tbs_acl_permission_set_t bit;
    // Points to the map's member, so that one loop can serve all four rights.
    tbs_acl_permission_set_t tbs_acl_generic_map_t::*value;
    const char *name;
};

// Full has to come first when collapsing: with full 0xF and read 0x1, a set of 0xF becomes Full
// alone. If Read were tried first it would take 0x1 away, and the 0xE left could no longer match
// Full. The child map's array of sets follows the same order.
const generic kExpandOrder[] = {
    {TBS_ACL_PERM_GENERIC_FULL, &tbs_acl_generic_map_t::full, "Full"},
    {TBS_ACL_PERM_GENERIC_CHANGE, &tbs_acl_generic_map_t::change, "Change"},
    {TBS_ACL_PERM_GENERIC_READ, &tbs_acl_generic_map_t::read, "Read"},
    {TBS_ACL_PERM_GENERIC_EXECUTE, &tbs_acl_generic_map_t::execute, "Execute"},
};

tbs_acl_permission_set_t map_value(const tbs_acl_generic_map_t *map, const generic &g)
{
    // Without a map every generic right is worth 0, so expanding simply drops it and collapsing
    // passes it over.
    return map != nullptr ? map->*g.value : 0;
}

// Each generic right in set replaced by what the map gives it.
tbs_acl_permission_set_t expand(tbs_acl_permission_set_t set, const tbs_acl_generic_map_t *map)
{
    // A set of generic Read and 0x8, with read mapped to 0x3, becomes 0xB. The rights are handled
    // once, in table order, so a mapped value may itself contain a generic right that comes later
    // in the table, and it is expanded too.
    for (const generic &g : kExpandOrder)
        if ((set & g.bit) != 0)
            set = (set & ~g.bit) | map_value(map, g);
    return set;
}

const strutl_flag_name_t *find_name(const char *token, const strutl_flag_name_t *combined,
                                    int combined_n)
{
    // The first match wins. The caller's entries stand before the built-in ones, so a caller's
    // name hides a built-in one that is spelled alike. Entries without a name are passed over.
    for (int i = 0; i < combined_n; i++)
        if (combined[i].name != nullptr && strutl_stricoll(token, combined[i].name) == 0)
            return &combined[i];
    return nullptr;
}

// The add list added to the empty set and the remove list taken away, into *out on success.
tbs_status_t parse_lists(const char *add, const char *remove, const strutl_flag_name_t *table,
                         int n, const tbs_acl_generic_map_t *map, tbs_acl_permission_set_t *out)
{
    // Works on a local set, because the list parser changes its set token by token and a bad name
    // would otherwise leave the caller with half a result.
    strutl_flag_name_t combined[kCombinedMax];
    int combined_n = tbs_acl_combined_table(table, n, 0, combined);
    if (combined_n < 0)
        return TBS_ST_EINVAL;
    tbs_acl_permission_set_t set = 0;
    tbs_status_t status =
        tbs_acl_utl_parse_and_add_or_remove_perms(map, add, 1, combined, combined_n, &set);
    // Taken away after all additions, so a right given in both lists ends up absent.
    if (status == TBS_ST_OK)
        status = tbs_acl_utl_parse_and_add_or_remove_perms(map, remove, 0, combined, combined_n,
                                                           &set);
    if (status == TBS_ST_OK)
        *out = set;
    return status;
}

// Frees the name, each string and then the array, and resets the fields, so a set that is half
// built, empty or already cleared can be passed as well.
void child_set_clear(tbs_acl_child_set_t *set)
{
    stg_free(set->name);
    for (int32_t i = 0; set->names != nullptr && i < set->count; i++)
        stg_free(set->names[i]);
    tbs_dynarray_free(set->names);
    set->name = nullptr;
    set->names = nullptr;
    set->count = 0;
}

}  // namespace

// Writes the caller's n entries and then the built-in ones: with n = 3 the first built-in name is
// at index 3. out needs room for both maxima together. The entries are copied as they are, so the
// caller's names must stay alive while the result is used.
int tbs_acl_combined_table(const strutl_flag_name_t *table, int n, int clamp,
                           strutl_flag_name_t *out)
{
    // With clamp a missing table counts as empty and a long one is cut; without it both give -1.
    // Parsing is strict so that no name is lost unnoticed, while naming a set still produces a
    // text.
    if (n < 0 || (n > 0 && table == nullptr)) {
        if (!clamp)
            return -1;
        n = 0;
    }
    if (n > TBS_ACL_MAX_CALLER_PERMS) {
        if (!clamp)
            return -1;
        n = TBS_ACL_MAX_CALLER_PERMS;
    }
    for (int i = 0; i < n; i++)
        out[i] = table[i];
    for (int i = 0; i < TBS_ACL_BUILTIN_PERMS; i++)
        out[n + i] = kBuiltin[i];
    return n + TBS_ACL_BUILTIN_PERMS;
}

// Applies a comma-separated list to *perms. On an unknown name it stops with an error, but names
// before it have already taken effect, so a caller that needs all or nothing must pass a copy of
// its set.
tbs_status_t tbs_acl_utl_parse_and_add_or_remove_perms(const tbs_acl_generic_map_t *map,
                                                       const char *text, int add,
                                                       const strutl_flag_name_t *combined,
                                                       int combined_n,
                                                       tbs_acl_permission_set_t *perms)
{
    // An empty list changes nothing at all; generic rights already in *perms then stay unexpanded.
    if (tbs_acl_is_empty(text))
        return TBS_ST_OK;
    // The tokenizer is given a copy, as the caller's text is const. Tokens point into it, so it is
    // freed only after the loop, once a bad token has been printed.
    char *copy = stg_strdup(text);
    if (copy == nullptr)
        return tbs_acl_no_memory();
    *perms = expand(*perms, map);
    tbs_status_t status = TBS_ST_OK;
    // A null first argument continues with the text of the previous call.
    for (char *token = strutl_tokenize(copy, ","); token != nullptr;
         token = strutl_tokenize(nullptr, ",")) {
        const strutl_flag_name_t *pair = find_name(token, combined, combined_n);
        if (pair == nullptr) {
            imsg_print(IMSG_ERROR, &_tbs_acl_tbs_msg_table, TBS_ACL_MSG_BAD_PERM, token);
            status = TBS_ST_EINVAL;
            break;
        }
        // Expanded like the set itself, so both sides speak of the same bits. With read mapped to
        // 0x3, removing "Read" from 0xB leaves 0x8; an unexpanded generic bit would remove
        // nothing.
        tbs_acl_permission_set_t value = expand(static_cast<uint32_t>(pair->value), map);
        if (add)
            *perms |= value;
        else
            *perms &= ~value;
    }
    stg_free(copy);
    return status;
}

// A failure leaves *out at 0, unlike tbs_acl_utl_perm_set_from_str, which leaves the caller's
// value as it was.
tbs_status_t tbs_acl_utl_perm_set_from_combined_strings(const char *add, const char *remove,
                                                        const strutl_flag_name_t *table, int n,
                                                        const tbs_acl_generic_map_t *map,
                                                        tbs_acl_permission_set_t *out)
{
    *out = 0;
    return parse_lists(add, remove, table, n, map, out);
}

tbs_status_t tbs_acl_utl_perm_set_from_str(const char *text, const strutl_flag_name_t *table,
                                           int n, const tbs_acl_generic_map_t *map,
                                           tbs_acl_permission_set_t *out)
{
    // The null remove list counts as empty and takes nothing away.
    return parse_lists(text, nullptr, table, n, map, out);
}

const char *tbs_acl_utl_perm_set_to_str(tbs_acl_permission_set_t perms,
                                        const strutl_flag_name_t *table, int n,
                                        const tbs_acl_generic_map_t *map)
{
    // Mapped bits are folded back into their generic right, the reverse of parsing. All bits of a
    // value must be present: with read 0x3, a set of 0x1 keeps its own name.
    for (const generic &g : kExpandOrder) {
        tbs_acl_permission_set_t value = map_value(map, g);
        // A value of 0 has to be excluded, since every set contains it and each unmapped right
        // would then be named.
        if (value != 0 && (perms & value) == value)
            perms = (perms & ~value) | g.bit;
    }
    strutl_flag_name_t combined[kCombinedMax];
    int combined_n = tbs_acl_combined_table(table, n, 1, combined);
    const char *text = strutl_flags_to_str(perms, ",", combined, combined_n);
    return text != nullptr ? text : "";
}

tbs_status_t tbs_acl_utl_get_generic_child_map(const strutl_flag_name_t *table, int n,
                                               const tbs_acl_generic_map_t *map,
                                               tbs_acl_generic_child_map_t *out)
{
    // Zeroed so that a right without a mapping is recognisable by its null name, and so that the
    // map can be freed at any stage.
    memset(out, 0, sizeof *out);
    strutl_flag_name_t combined[kCombinedMax];
    int combined_n = tbs_acl_combined_table(table, n, 1, combined);
    // Must stay in the order of kExpandOrder, as one index serves both.
    tbs_acl_child_set_t *sets[] = {&out->full, &out->change, &out->read, &out->execute};
    for (int i = 0; i < 4; i++) {
        tbs_acl_permission_set_t value = map_value(map, kExpandOrder[i]);
        if (value == 0)
            continue;
        tbs_acl_child_set_t *set = sets[i];
        set->name = stg_strdup(kExpandOrder[i].name);
        // A set has both its name and its list or neither: if either fails, the set is cleared and
        // the loop goes on to the next right.
        if (set->name == nullptr ||
            strutl_flags_to_str_list(value, combined, combined_n, &set->names, &set->count) != 0) {
            child_set_clear(set);
            tbs_acl_no_memory();
        }
    }
    return TBS_ST_OK;
}

// Frees the contents but not the map structure, which belongs to the caller. The fields are reset,
// so a second call finds nothing left to free.
void tbs_acl_free_generic_child_map(tbs_acl_generic_child_map_t *map)
{
    if (map == nullptr)
        return;
    child_set_clear(&map->read);
    child_set_clear(&map->change);
    child_set_clear(&map->execute);
    child_set_clear(&map->full);
}
