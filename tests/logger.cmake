vrk_test(logger_test SOURCES vrk_logger_test.cpp printf_format_test.cpp LIBS vrk_logger)
