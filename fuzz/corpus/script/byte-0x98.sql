SELECT ˜ ˜
