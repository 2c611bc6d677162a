// The source of tamsil_test_pch (cmake/TamsilHelpers.cmake): the program that
// makes the test programs' precompiled header. It has no cases of its own.
