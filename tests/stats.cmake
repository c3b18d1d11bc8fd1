vrk_test(stats_test SOURCES stats_test.cpp stats_type_test.cpp text_table_test.cpp LIBS vrk_stats Threads::Threads)
