mp3_table_check(block tools/gen_block_tables.py src/psy/block_tables.cpp)
