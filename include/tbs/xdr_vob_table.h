// The table of the VOB records that the product's servers exchange: every enumeration, every
// pass-through type and every record with its fields in declaration order (which is also XDR
// order). Included by tbs/xdr_vob.h (declarations) and by the codec unit (codecs) with the
// macros below defined to suit; it has no include guard on purpose.
//
// Field kinds:
//   F(T, n)            a T coded with xdr_T                  FU(n) / FI(n)  unsigned / signed int
//   FS(n)              a string that may be null             FB(n, size)    a string in n[size]
//   FO(T, n)           an optional T (presence flag)          FV(T, n, k)    k Ts in place
//   FA(T, CT, c, a)    a counted array of Ts, count of type CT (u_int or int32_t), sent twice
//   FSA(CT, c, a)      a counted array of strings
//   FIA(T, c, a, k)    a counted array of at most k Ts held in the record
//   FZA(T, c, a)       a size_t count, then an array of Ts (the count sent again)
//   FZB(c, a)          a size_t length, then a byte string of that length
//   FAC(T, c, a)       an array of Ts whose int count c is an earlier field
//   FUN(D, d, U, u)    discriminant d of type D, then union u of type U on it
// Union arms: UA(value, T, n) a T; UAS(value, n) a string; UAO(value, T, n) an optional T;
// UAL(value, n) a long; UAD(value, n) a double.

// ---- Enumerations (xdr_enum) and their typedef forms ----
VOB_ENUM(vob_mtype_t)
VOB_ENUM(vob_procdef_state_filter_type_t)
VOB_ENUM(vob_procdef_pvar_type_t)
VOB_ENUM(vob_procdef_exec_type_t)
VOB_ENUM(vob_procdef_action_type_t)
VOB_ENUM(vob_procdef_user_filter_type_t)
VOB_ENUM(vob_procdef_item_cell_type_t)
VOB_ENUM(vob_procdef_bool_op_t)
VOB_ENUM(vob_procdef_item_type_t)
VOB_ENUM2(vob_procdef_orig_act_op, vob_procdef_orig_act_op_t)
VOB_ENUM(vob_procdef_op_t)
VOB_ENUM(vob_evil_twin_enforcement_t)
VOB_ENUM(vob_task_type_t)
VOB_ENUM(vob_acl_check_t)
VOB_ENUM(vob_acl_enforced_t)
VOB_ENUM(vob_protect_flags_kind_t)
VOB_ENUM(vob_rfm_blocking_t)
VOB_ENUM(vob_lbtype_kind_t)
VOB_ENUM2(vob_mergetype_s, vob_mergetype_t)
VOB_ENUM(vob_vob_type_t)
VOB_ENUM2(vob_sync_mode_s, vob_sync_mode_t)
VOB_ENUM(vob_oplog_subcr_kind_t)
VOB_ENUM(vob_filter_entry_kind_t)
VOB_ENUM(vob_tandemra_preserve_t)
VOB_ENUM(vob_master_kind_t)
VOB_ENUM(vob_oplog_op_t)
VOB_ENUM(vob_cache_actn_t)
VOB_ENUM(vob_stg_path_status_t)
VOB_ENUM(vob_stg_items_t)
VOB_ENUM(vob_option_t)
VOB_ENUM(vob_config_kind_t)
VOB_ENUM(vob_image_kind_t)
VOB_ENUM(vob_cset_ent_kind_t)
VOB_ENUM(vob_timeline_kind_t)
VOB_ENUM(vob_sched_priority_t)
VOB_ENUM(vob_namegen_rule_t)
VOB_ENUM(vob_globalness_t)
VOB_ENUM(vob_query_kind_t)
VOB_ENUM(vob_lock_kind_t)
VOB_ENUM(vob_poolkind_t)
VOB_ENUM(vob_trtype_action_kind_t)
VOB_ENUM2(vob_trtype_obj_kind_s, vob_trtype_obj_kind_t)
VOB_ENUM(vob_trtype_kind_t)
VOB_ENUM(vob_vtype_t)
VOB_ENUM(vob_occurs_t)
VOB_ENUM(vob_property_t)
VOB_ENUM(vob_com_actn_t)
VOB_ENUM(vob_evkind_t)
VOB_ENUM(vob_op_t)
VOB_ENUM(vob_wkobj_t)

// ---- Pass-through scalars: VOB_SCALAR(type, C type, codec it calls) ----
VOB_SCALAR(vob_procdef_orig_act_flags_t, uint32_t, xdr_u_int)
VOB_SCALAR(vob_mtype_class_t, uint32_t, xdr_u_int)
VOB_SCALAR(vob_activity_info_flag_t, uint32_t, xdr_u_int)
VOB_SCALAR(vob_obj_to_pname_flag_t, uint32_t, xdr_u_int)
VOB_SCALAR(vob_feature_level_t, int32_t, xdr_int)
VOB_SCALAR(vob_schema_t, long, quarrow_xdr_long)
VOB_SCALAR(vob_oplog_order_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_oplog_id_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_chkpnt_update_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_user_update_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_act_fetch_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_act_update_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_namegen_seq_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_ver_has_mask_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_event_order_key_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_nsdir_offset_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_gen_num_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_object_flags_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_ver_num_t, ks_uint32_t, xdr_u_int)
VOB_SCALAR(vob_event_h_t, tbs_dbid_t, xdr_u_int)
VOB_SCALAR(vob_view_info_h_t, tbs_dbid_t, xdr_u_int)
VOB_SCALAR(vob_cr_h_t, tbs_dbid_t, xdr_u_int)
VOB_SCALAR(vob_tmx_timeline_info_t, tbs_dbid_t, xdr_u_int)
VOB_SCALAR(vob_tmx_folder_info_t, tbs_dbid_t, xdr_u_int)

// ---- Records, in an order where a record held by value comes before its holder ----
// VOB_STRUCT(tag, type, fields): structure codec xdr_<tag> and typedef codec xdr_<type>;
// VOB_STRUCT1(type, fields): one codec xdr_<type>; VOB_UNION(tag, type, arms): union codec
// xdr_<type>, called with the discriminant as its user argument.
VOB_STRUCT1(vob_procdef_base_h_2, FS(first) FS(second))
VOB_STRUCT(vob_replica_info_v2_s, vob_replica_info_v2_t, FS(name))
VOB_STRUCT(vob_domain_info_s, vob_domain_info_t, FS(name))
VOB_STRUCT(_vob_procdef_pvar_decl_t, vob_procdef_pvar_decl_t,
           FS(name) F(vob_procdef_pvar_type_t, type) F(vob_mtype_t, mtype) FS(value)
           FS(comment) FU(flags))
VOB_STRUCT(_vob_procdef_state_decl_t, vob_procdef_state_decl_t,
           FS(name) F(tbs_oid_t, oid) FU(word1) FU(word2)
           FA(tbs_oid_t, u_int, noids, oids))
VOB_STRUCT(_vob_procdef_subr_library_t, vob_procdef_subr_library_t,
           F(vob_procdef_exec_type_t, exec_type) FS(path))
VOB_STRUCT(_vob_procdef_state_filter_t, vob_procdef_state_filter_t,
           F(vob_procdef_state_filter_type_t, type) FA(tbs_oid_t, u_int, noids, oids))
VOB_STRUCT(_vob_procdef_user_filter_t, vob_procdef_user_filter_t,
           F(vob_procdef_user_filter_type_t, type) FA(tbs_oid_t, u_int, noids, oids))
VOB_STRUCT1(vob_procdef_base_h_1, F(vob_mtype_class_t, mtype_class) F(vob_mtype_t, mtype))
VOB_STRUCT(_vob_procdef_mtype_desc_t, vob_procdef_mtype_desc_t,
           F(tbs_boolean_t, by_class) F(vob_procdef_base_h_1, desc))
VOB_STRUCT(_vob_procdef_op_pair_t, vob_procdef_op_pair_t,
           F(vob_procdef_op_t, op) F(vob_procdef_mtype_desc_t, mtype_desc))
VOB_STRUCT(_vob_procdef_item_sel_t, vob_procdef_item_sel_t,
           F(vob_procdef_item_type_t, type) F(vob_mtype_t, mtype) FS(name))
VOB_STRUCT1(vob_procdef_base_h_3,
            F(vob_procdef_orig_act_op_t, op) F(vob_procdef_orig_act_flags_t, flags))
VOB_UNION(vob_procdef_base_h_4_u, vob_procdef_base_h_4,
          UA(0, vob_procdef_item_sel_t, item_sel) UA(1, vob_procdef_bool_op_t, bool_op)
          UAS(2, text) UA(3, vob_mtype_t, mtype) UA(4, vob_procdef_base_h_2, pair)
          UA(5, vob_procdef_base_h_3, orig_act))
VOB_STRUCT(_vob_procdef_item_expr_cell_t, vob_procdef_item_expr_cell_t,
           FUN(vob_procdef_item_cell_type_t, type, vob_procdef_base_h_4, cell))
VOB_STRUCT(_vob_procdef_op_filter_t, vob_procdef_op_filter_t,
           FA(vob_procdef_op_pair_t, u_int, npairs, pairs)
           FA(vob_procdef_item_expr_cell_t, u_int, ncells, cells))
VOB_STRUCT(_vob_procdef_wac_t, vob_procdef_wac_t,
           FU(flags) F(vob_procdef_op_filter_t, op_filter)
           F(vob_procdef_state_filter_t, state_filter))
VOB_STRUCT(_vob_procdef_action_t, vob_procdef_action_t,
           FS(name) FS(comment) F(vob_procdef_action_type_t, type)
           F(vob_procdef_user_filter_t, user_filter) F(vob_procdef_exec_type_t, exec_type)
           FS(command))
VOB_STRUCT(_vob_procdef_acc_rest_t, vob_procdef_acc_rest_t,
           FS(name) F(vob_procdef_user_filter_t, user_filter))
VOB_STRUCT(_vob_procdef_rule_desc_t, vob_procdef_rule_desc_t,
           FS(name) FS(comment) FS(text) F(vob_procdef_wac_t, wac)
           F(vob_procdef_acc_rest_t, acc_rest) FA(vob_procdef_action_t, u_int, nactions, actions))
VOB_STRUCT(_vob_procdef_rec_t, vob_procdef_rec_t,
           FU(version) F(tbs_uuid_t, uuid) FS(name) FS(comment)
           FA(vob_procdef_pvar_decl_t, u_int, npvars, pvars)
           FA(vob_procdef_state_decl_t, u_int, nstates, states) FU(flags)
           FA(vob_procdef_subr_library_t, u_int, nlibs, libs)
           FA(vob_procdef_rule_desc_t, u_int, nrules, rules))
VOB_STRUCT(vob_local_user_data_s, vob_local_user_data_t, F(tbs_dbid_t, dbid) FS(name) FS(data))
VOB_STRUCT(vob_user_info_s, vob_user_info_t,
           FS(name) FS(full_name) FA(vob_local_user_data_t, int32_t, nlocal, local))
VOB_STRUCT(vob_pool_info_s, vob_pool_info_t,
           F(vob_poolkind_t, kind) FI(value1) FI(value2) FI(value3) FS(path))
VOB_STRUCT(vob_trtype_action_s, vob_trtype_action_t, F(vob_trtype_action_kind_t, kind) FS(text))
VOB_STRUCT1(vob_evil_twin_info_t,
            F(vob_evil_twin_enforcement_t, enforcement) F(tbs_boolean_t, enabled))
VOB_STRUCT(vob_obj_rfm_blockers_s, vob_obj_rfm_blockers_t,
           F(tbs_boolean_t, blocked) FV(vob_rfm_blocking_t, blocking, 8)
           FIA(tbs_oid_t, noids, oids, 10))
VOB_STRUCT(vob_lock_info_s, vob_lock_info_t, FSA(int32_t, nusers, users) F(tbs_boolean_t, obsolete))
VOB_STRUCT1(vob_task_info_t, F(tbs_dbid_t, dbid) F(vob_task_type_t, type) FS(name))
VOB_STRUCT(vob_filter_entry_s, vob_filter_entry_t, F(vob_filter_entry_kind_t, kind) F(tbs_dbid_t, dbid))
VOB_STRUCT(vob_rptype_info_s, vob_rptype_info_t,
           F(tbs_dbid_t, dbid) FA(vob_filter_entry_t, int32_t, nentries, entries))
VOB_STRUCT1(vob_tmx_baseline_info_t, F(tbs_dbid_t, dbid) F(vob_mtype_t, mtype) FS(name) FS(comment))
VOB_STRUCT1(vob_tmx_stream_info_t,
            FS(name) F(tbs_dbid_t, dbid) F(vob_mtype_t, mtype) F(tbs_boolean_t, integration))
VOB_STRUCT1(vob_tmx_project_info_t, F(tbs_dbid_t, dbid) F(tbs_boolean_t, flag1) F(tbs_boolean_t, flag2))
VOB_STRUCT1(vob_tmx_activity_info_t, FS(name) F(tbs_dbid_t, dbid1) FU(word) F(tbs_dbid_t, dbid2))
VOB_STRUCT(vob_checkpoint_info_s, vob_checkpoint_info_t,
           F(tbs_dbid_t, dbid) FS(name) F(vob_config_kind_t, kind) FS(text))
VOB_STRUCT(vob_checkpoint_cset_list_s, vob_checkpoint_cset_list_t, F(tbs_dbid_t, dbid) FU(count))
VOB_STRUCT1(vob_tmx_view_assoc_t, F(tbs_dbid_t, view) F(tbs_dbid_t, stream))
VOB_STRUCT(vob_work_item_s, vob_work_item_t, F(tbs_dbid_t, dbid1) F(tbs_uuid_t, uuid) F(tbs_dbid_t, dbid2))
VOB_STRUCT(vob_cltxt_info_s, vob_cltxt_info_t,
           F(tbs_oid_t, oid) F(tbs_boolean_t, flag) F(tbs_dbid_t, dbid)
           FB(path1, 1024) FB(path2, 1024) FB(path3, 1024) FB(path4, 1024) FB(name, 256)
           FB(path5, 1024) FB(path6, 1024))
VOB_STRUCT(vob_do_container_info_s, vob_do_container_info_t,
           F(tbs_dbid_t, dbid1) F(tbs_boolean_t, flag) F(tbs_dbid_t, dbid2))
VOB_STRUCT(vob_trtype_restriction_s, vob_trtype_restriction_t, F(vob_mtype_t, mtype) F(tbs_dbid_t, dbid))
VOB_STRUCT(vob_replica_info_s, vob_replica_info_t, FS(name) F(time_t, time))
VOB_STRUCT(vob_cset_ent_s, vob_cset_ent_t, F(time_t, time) F(vob_cset_ent_kind_t, kind) F(tbs_dbid_t, dbid))
VOB_STRUCT(vob_baseline_s, vob_baseline_t, F(time_t, time) F(tbs_dbid_t, dbid))
VOB_STRUCT(vob_timeline_s, vob_timeline_t, F(time_t, time) F(vob_timeline_kind_t, kind) F(tbs_dbid_t, dbid))
VOB_STRUCT(vob_sched_info_s, vob_sched_info_t,
           FU(word1) F(time_t, time1) F(time_t, time2) FU(word2) F(time_t, time3) F(time_t, time4)
           F(vob_sched_priority_t, priority))
VOB_STRUCT(vob_activity_info_s, vob_activity_info_t,
           FS(name) F(tbs_dbid_t, dbid1) F(tbs_dbid_t, dbid2) F(tbs_uuid_t, uuid)
           F(vob_sched_info_t, sched) FA(tbs_dbid_t, int32_t, ndbids, dbids) F(tbs_dbid_t, dbid3)
           F(tbs_dbid_t, dbid4) FS(text1) FS(text2) F(vob_activity_info_flag_t, flags))
VOB_STRUCT(vob_base_h_1, vob_base_h_1_t, FZA(tbs_byte_t, nbytes, bytes))
VOB_UNION(vob_base_h_2_u, vob_base_h_2,
          UAL(1, long_value) UAD(2, double_value) UA(3, timeval, time_value) UAS(4, string)
          UA(5, vob_base_h_1_t, bytes))
VOB_STRUCT(vob_value_s, vob_value_t, FUN(vob_vtype_t, vtype, vob_base_h_2, value))
VOB_STRUCT(vob_attype_vinfo_s, vob_attype_vinfo_t,
           FI(nvalues) F(vob_vtype_t, vtype) FO(vob_value_t, low) FO(vob_value_t, high)
           F(tbs_boolean_t, flag1) FO(vob_value_t, deflt) F(tbs_boolean_t, flag2)
           FAC(vob_value_t, nvalues, values))
VOB_UNION(foo_bar_u_u, foo_bar_u, UA(1, tbs_oid_t, oid) UAO(2, vob_oplog_cr_t, cr))
VOB_STRUCT(vob_oplog_subcr_s, vob_oplog_subcr_t, FUN(vob_oplog_subcr_kind_t, kind, foo_bar_u, u))
VOB_STRUCT(vob_oplog_cr_s, vob_oplog_cr_t,
           FO(tbs_cr_compressed_t, cr) FA(tbs_oid_t, int32_t, noids, oids) F(ks_uint32_t, word1)
           F(ks_uint32_t, word2) FA(tbs_cr_dep_hash_t, int32_t, nhashes, hashes)
           FA(vob_oplog_subcr_t, int32_t, nsubcrs, subcrs))
VOB_STRUCT(vob_event_legacy_info_s, vob_event_legacy_info_t,
           F(stg_area_rpc_ptr_t, area) F(vob_evkind_t, kind) F(time_t, time) FS(text1) FS(text2)
           FS(text3) FS(text4) FS(text5) F(tbs_dbid_t, dbid) F(vob_op_t, op))
VOB_STRUCT(vob_oplog_ent_s, vob_oplog_ent_t,
           F(vob_oplog_op_t, op) F(tbs_oid_t, oid1) F(vob_oplog_id_t, id) F(time_t, time1)
           FI(value) FO(vob_event_legacy_info_t, event) FZB(length, data) F(time_t, time2)
           F(vob_oplog_order_t, order) F(tbs_oid_t, oid2) FO(vob_oplog_cr_t, cr))
VOB_STRUCT(vob_epoch_row_wide_entry_s, vob_epoch_row_wide_entry_t,
           F(time_t, time) F(vob_oplog_id_t, id) F(tbs_dbid_t, dbid))
VOB_STRUCT(vob_epoch_row_entry_s, vob_epoch_row_entry_t, F(tbs_dbid_t, dbid) F(vob_oplog_id_t, id))
VOB_STRUCT(vob_namegen_info_s, vob_namegen_info_t,
           F(vob_namegen_rule_t, rule) FS(pattern) F(vob_namegen_seq_t, seq))
VOB_STRUCT(vob_actype_info_s, vob_actype_info_t,
           F(vob_namegen_info_t, namegen) F(tbs_dbid_t, dbid) FS(text))
VOB_STRUCT(vob_event_legacy_long_info_s, vob_event_legacy_long_info_t,
           F(vob_event_h_t, event) F(vob_event_order_key_t, key) F(vob_evkind_t, kind)
           F(time_t, time) F(tbs_dbid_t, dbid1) F(tbs_oid_t, oid1) F(vob_mtype_t, mtype)
           F(tbs_dbid_t, dbid2) F(tbs_oid_t, oid2) F(tbs_dbid_t, dbid3) F(vob_op_t, op))
VOB_STRUCT(vob_ckout_info_s, vob_ckout_info_t,
           F(tbs_boolean_t, reserved) F(tbs_dbid_t, dbid1) F(tbs_uuid_t, uuid) FB(name, 256)
           FB(path, 1024) F(tbs_dbid_t, dbid2) F(tbs_dbid_t, dbid3) F(vob_ver_num_t, ver_num)
           F(tbs_dbid_t, dbid4))
VOB_STRUCT(vob_opvec_legacy_s, vob_opvec_legacy_t, FV(ks_uint32_t, words, 4))
VOB_STRUCT(vob_trtype_legacy_info_s, vob_trtype_legacy_info_t,
           F(tbs_boolean_t, flag1) F(tbs_boolean_t, flag2) F(vob_trtype_kind_t, kind)
           F(vob_trtype_obj_kind_t, obj_kind) F(vob_opvec_legacy_t, opvec)
           FA(vob_trtype_action_t, int32_t, nactions, actions) FSA(int32_t, nnames, names)
           FA(vob_trtype_restriction_t, int32_t, nrestrictions, restrictions))
VOB_STRUCT(vob_opvec_s, vob_opvec_t, FV(ks_uint32_t, words, 8))
VOB_STRUCT(vob_trtype_info_s, vob_trtype_info_t,
           F(tbs_boolean_t, flag1) F(tbs_boolean_t, flag2) F(vob_trtype_kind_t, kind)
           F(vob_trtype_obj_kind_t, obj_kind) F(vob_opvec_t, opvec)
           FA(vob_trtype_action_t, int32_t, nactions, actions) FSA(int32_t, nnames, names)
           FA(vob_trtype_restriction_t, int32_t, nrestrictions, restrictions))
VOB_STRUCT(vob_event_long_info_s, vob_event_long_info_t,
           F(vob_event_h_t, event) F(vob_event_order_key_t, key) F(vob_evkind_t, kind)
           F(timeval, time) F(tbs_dbid_t, dbid1) F(tbs_oid_t, oid1) F(vob_mtype_t, mtype)
           F(tbs_dbid_t, dbid2) F(tbs_oid_t, oid2) F(tbs_dbid_t, dbid3) F(vob_op_t, op))
VOB_STRUCT(vob_rolemap_info_s, vob_rolemap_info_t, F(tbs_dbid_t, dbid) F(tbs_rolemap_acl_h_t, rolemap))
VOB_STRUCT(vob_policy_obj_acl_s, vob_policy_obj_acl_t, F(vob_mtype_t, mtype) F(tbs_sid_acl_h_t, acl))
VOB_STRUCT(vob_policy_info_s, vob_policy_info_t, FI(value) FV(vob_policy_obj_acl_t, acls, 4))
VOB_STRUCT(vob_event_info_s, vob_event_info_t,
           F(stg_area_rpc_ptr_t, area) F(vob_evkind_t, kind) F(timeval, time) FS(text1) FS(text2)
           FS(text3) FS(text4) FS(text5) F(tbs_dbid_t, dbid) F(vob_op_t, op))

// ---- Typedef codecs that call another codec unchanged: VOB_ALIAS(type, type it equals) ----
VOB_ALIAS(vob_tmx_baseline_cset_list_t, vob_checkpoint_cset_list_t)
VOB_ALIAS(vob_tmx_activity_modcount_t, vob_checkpoint_cset_list_t)
VOB_ALIAS(vob_tmx_activity_cset_t, vob_cset_ent_t)
VOB_ALIAS(vob_eacl_info_t, vob_policy_info_t)
