// page_split.cpp
