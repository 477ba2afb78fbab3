A
B