// The program each layer's link check builds (src/CMakeLists.txt): it does nothing, and links
// only when every symbol the layer's objects name is defined in the layer or below it.
int main() {
    return 0;
}
