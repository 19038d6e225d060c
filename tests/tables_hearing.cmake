mp3_table_check(hearing tools/gen_hearing_tables.py src/psy/hearing_tables.cpp)
