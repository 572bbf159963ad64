// table_layout.cpp
