// The agent utility's text form of a load-rule scope, as traces and messages show it.
#include "skfdb/skfdb_scope.h"
#include "skfdb/skiff_util.h"

std::string Skiff_Util::scope_to_string(const tarn_scope &scope)
{
    char oid[TBS_OID_STR_SIZE];
    tbs_oid_to_str(&scope.scope_oid, oid);
    return std::string("scope oid =") + oid + "; scope pn = \"" + scope.scope_name +
           "\"; scope_gn = " + std::to_string(scope.scope_gn);
}
