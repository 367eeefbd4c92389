// Schema tables that the dictionary tool writes. "sample": a small database with a system
// record, people with a unique name key and an optional number key, and their notes.
#include "schemas.h"

namespace {

const dt_schema_file sample_files[] = {
    {"sample.dat", 'd', 0, 0},
    {"sample.key", 'k', 0, 0},
};

const dt_schema_field person_fields[] = {
    {'c', {32, 0, 0}, 'u', 1, false, false, nullptr, 0},  // name
    {'i', {0, 0, 0}, 'n', 0, false, false, nullptr, 0},   // age
    {'l', {0, 0, 0}, 'd', 1, true, true, nullptr, 0},     // number (optional key)
};

const dt_schema_field note_fields[] = {
    {'c', {64, 0, 0}, 'n', 0, false, false, nullptr, 0},  // text
    {'l', {0, 0, 0}, 'n', 0, false, true, nullptr, 0},    // written
};

const dt_schema_record sample_records[] = {
    {0, nullptr, 0, false, false, true},       // system record
    {0, person_fields, 3, true, false, false}, // person
    {0, note_fields, 2, false, false, false},  // note
};

const int16_t by_name[] = {0};
const dt_schema_member all_people_members[] = {{1, by_name, 1}};
const dt_schema_member person_notes_members[] = {{2, nullptr, 0}};

const dt_schema_set sample_sets[] = {
    {'a', 0, all_people_members, 1, false},   // all people, by name
    {'l', 1, person_notes_members, 1, true},  // a person's notes, newest last
};

const dt_schema sample = {1024, sample_files, 2, sample_records, 3, sample_sets, 2};

}  // namespace

const ct_named_schema ct_schemas[] = {
    {"sample", &sample},
};
const int ct_schema_count = sizeof ct_schemas / sizeof ct_schemas[0];
