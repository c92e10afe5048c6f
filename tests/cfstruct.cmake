# The CF structure plug-in QELCFGML.
qel_test(test_cfstruct test_cfstruct.cpp)
