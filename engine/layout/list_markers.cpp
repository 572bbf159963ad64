// list_markers.cpp
