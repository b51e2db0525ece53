norvik_fuzzer(fuzz_records SOURCES fuzz_records.cpp)
norvik_fuzzer(fuzz_profile SOURCES fuzz_profile.cpp)
