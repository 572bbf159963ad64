// final_block.cpp
