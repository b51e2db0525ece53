# Received mail in, body text and attachments out.
norvik_fuzzer(fuzz_mime SOURCES fuzz_mime.cpp)
