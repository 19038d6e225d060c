mp3_table_check(fixed tools/gen_fixed_tables.py src/fixed/log_exp_tables.cpp)
