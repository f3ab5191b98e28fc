// A small program that carries the build's version note; the file-version tests fuzz it.
int main() {
    return 0;
}
