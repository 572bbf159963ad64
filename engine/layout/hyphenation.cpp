// hyphenation.cpp
