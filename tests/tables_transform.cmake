mp3_table_check(transform tools/gen_transform_tables.py src/transform/transform_tables.cpp)
