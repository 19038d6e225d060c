mp3_table_check(window tools/gen_window_tables.py src/transform/window_table.cpp)
