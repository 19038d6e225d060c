mp3_table_check(stream tools/gen_stream_tables.py src/api/stream_tables.cpp)
