// text_block.cpp
