mp3_table_check(quant tools/gen_quant_tables.py src/quant/quant_tables.cpp)
