// block_layout.cpp
